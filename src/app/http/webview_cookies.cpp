/*
 * Reads cookies from a window's web view and hands them to a callback as plain Cookie records. ask
 * finds the engine's cookie manager. When the window is destroyed, or has no view or data manager,
 * ask answers at once with a default-constructed answer. Otherwise it moves the callback to the
 * heap and passes it as user data to one of the engine's two asynchronous calls. finish takes that
 * pointer back, reads the result, and on success converts the list with to_cookies, which frees
 * it; on error the callback gets a default-constructed answer.
 */
#include "app/http/webview_cookies.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "util/gobject_ptr.h"

namespace vorn::http {

namespace {

using Answer = CookieAnswer;

Cookie to_cookie(SoupCookie* cookie) {
    Cookie out;
    out.name = soup_cookie_get_name(cookie);
    out.value = soup_cookie_get_value(cookie);
    if (const char* domain = soup_cookie_get_domain(cookie)) out.domain = domain;
    if (const char* path = soup_cookie_get_path(cookie)) out.path = path;
    out.secure = soup_cookie_get_secure(cookie);
    // A cookie without an expiry time leaves `expires` unset; otherwise it holds seconds since the
    // Unix epoch.
    if (GDateTime* expires = soup_cookie_get_expires(cookie)) out.expires = g_date_time_to_unix(expires);
    return out;
}

void free_cookie_list(GList* list) { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }

Answer to_cookies(GList* list) {
    // `owned` frees the list and every SoupCookie in it on return, after the loop has copied their
    // strings into the records.
    CPtr<GList, free_cookie_list> owned(list);
    std::vector<Cookie> cookies;
    for (GList* item = list; item; item = item->next)
        cookies.push_back(to_cookie(static_cast<SoupCookie*>(item->data)));
    return cookies;
}

void finish(GObject* source, GAsyncResult* result, gpointer data, bool all) {
    // Takes back ownership of the callback allocated in ask, so it is deleted after exactly one
    // call, whichever branch runs.
    std::unique_ptr<CookieCallback> answer(static_cast<CookieCallback*>(data));
    GErrorSlot error;
    auto* manager = WEBKIT_COOKIE_MANAGER(source);
    // `all` picks the finish call that matches the start call made in ask; `list` is used only
    // when no error was set.
    GList* list = all ? webkit_cookie_manager_get_all_cookies_finish(manager, result, error.out())
                      : webkit_cookie_manager_get_cookies_finish(manager, result, error.out());
    (*answer)(error ? Answer{} : to_cookies(list));
}

WebKitCookieManager* cookie_manager(const kiln::Window& window) {
    WebKitWebView* view = window.destroyed() ? nullptr : window.webview();
    if (!view) return nullptr;
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
    return data ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
}

}

void WebViewCookies::ask(std::optional<std::string> url, CookieCallback answer) {
    WebKitCookieManager* manager = cookie_manager(window_);
    // This answer is given synchronously, so the callback can run before ask returns.
    if (!manager) return answer(Answer{});
    auto* pending = new CookieCallback(std::move(answer));
    // With a URL only the cookies the engine would send to that address are asked for; nullopt
    // asks for the whole store.
    if (url)
        webkit_cookie_manager_get_cookies(
            manager, url->c_str(), nullptr, [](GObject* s, GAsyncResult* r, gpointer d) { finish(s, r, d, false); },
            pending);
    else
        webkit_cookie_manager_get_all_cookies(
            manager, nullptr, [](GObject* s, GAsyncResult* r, gpointer d) { finish(s, r, d, true); }, pending);
}

void WebViewCookies::cookies_for_url(const RequestUrl& url, CookieCallback answer) {
    ask(url.text(), std::move(answer));
}

void WebViewCookies::all_cookies(CookieCallback answer) { ask(std::nullopt, std::move(answer)); }

}
