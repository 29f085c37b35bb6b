#include "app/recovery/web_process_recovery.h"

#include <algorithm>

#include "app/navigation/webview_access.h"
#include "util/log.h"

namespace vorn::recovery {

bool may_reload(Clock::time_point now, Clock::time_point entry) {
    auto age = std::max(now - entry, Clock::duration::zero());
    return age < reload_window;
}

bool ReloadLimit::reload_allowed() {
    const auto now = now_();
    std::erase_if(times_, [&](Clock::time_point entry) { return !may_reload(now, entry); });
    if (times_.size() >= max_reloads) return false;
    times_.push_back(now);
    return true;
}

namespace {

// A view that committed a page reloads it. A first load that died before committing leaves
// nothing to reload, so the address it was loading (or the window's start) loads again.
void reload_or_load_again(WebKitWebView* view, const kiln::Window& window) {
    auto* history = webkit_web_view_get_back_forward_list(view);
    if (webkit_back_forward_list_get_current_item(history)) {
        webkit_web_view_reload(view);
        return;
    }
    const char* pending = webkit_web_view_get_uri(view);
    std::string address = pending && *pending ? pending : window.start_url();
    webkit_web_view_load_uri(view, address.c_str());
}

}

void recover_web_process(ReloadLimit& limit, const kiln::Window& window) {
    if (!limit.reload_allowed()) return;
    auto reloaded = navigation::with_webview(window, [&](WebKitWebView* view) { reload_or_load_again(view, window); });
    if (!reloaded) log_line("Failed to reload after the web process died: " + reloaded.error());
}

void on_web_process_terminated(kiln::Window window, WebKitWebProcessTerminationReason) {
    // The main thread alone terminates and reloads, so the limit lives there.
    thread_local ReloadLimit limit;
    recover_web_process(limit, window);
}

}
