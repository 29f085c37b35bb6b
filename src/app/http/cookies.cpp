/*
 * Builds the Cookie header for a request from the web view's cookie store. For an ordinary host
 * name the store's own per-URL answer is used as given. For a host that parses as an IP address,
 * every stored cookie is fetched, filtered here by address, Secure, expiry and path, and ordered
 * longest path first. Either way the pairs are joined with "; ", and nothing is sent when the
 * result is not a valid header value.
 */
#include "app/http/cookies.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>

#include "app/http/headers.h"
#include "util/gobject_ptr.h"

namespace vorn::http {

namespace {
// Brackets are removed at either end, so "[::1]" parses as the IPv6 address ::1.
std::string_view strip_brackets(std::string_view text) {
    while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
    return text;
}

GObjectPtr<GInetAddress> ip_address(std::string_view text) {
    return adopt_gobject(g_inet_address_new_from_string(std::string(strip_brackets(text)).c_str()));
}

// A leading dot of a stored domain is ignored, so ".10.0.0.1" matches host 10.0.0.1. The
// comparison is by address, not by text.
bool same_ip(GInetAddress* host, std::string_view domain) {
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    auto address = ip_address(domain);
    return address && g_inet_address_equal(address.get(), host);
}

bool applies_to(const Cookie& cookie, GInetAddress* host, const RequestUrl& url, int64_t now) {
    if (!cookie.domain || !same_ip(host, *cookie.domain)) return false;
    if (cookie.secure && url.scheme() != "https") return false;
    // An expiry of 0 or below counts as already expired; a cookie with no expiry is a session
    // cookie and passes this check.
    if (cookie.expires && (*cookie.expires < 1 || *cookie.expires <= now)) return false;
    return cookie_path_matches(cookie.path, url.path());
}

// A cookie with no path counts as "/", length 1, when ordering.
size_t path_length(const Cookie& cookie) { return cookie.path ? cookie.path->size() : 1; }

std::vector<Cookie> cookies_for_ip_host(std::vector<Cookie> all, GInetAddress* host, const RequestUrl& url,
                                        int64_t now) {
    std::vector<Cookie> kept;
    for (auto& cookie : all) {
        if (applies_to(cookie, host, url, now)) kept.push_back(std::move(cookie));
    }
    // The sort is stable, so cookies of equal path length keep store order. Paths "/a/b", "/",
    // "/a" come out as "/a/b", "/a", "/".
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Cookie& a, const Cookie& b) { return path_length(a) > path_length(b); });
    return kept;
}

std::optional<std::string> render(const std::vector<Cookie>& cookies) {
    if (cookies.empty()) return std::nullopt;
    std::string header;
    for (const auto& cookie : cookies) {
        if (!header.empty()) header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    if (!is_valid_header_value(header)) return std::nullopt;
    return header;
}

std::optional<int64_t> unix_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock before the epoch gives no time; IP hosts then get no Cookie header at all.
    if (seconds < 0) return std::nullopt;
    return seconds;
}
}

bool cookie_path_matches(const std::optional<std::string>& cookie_path, std::string_view request_path) {
    // A missing path, or one not starting with "/", acts as "/". A prefix matches only at a
    // segment boundary: "/docs" matches "/docs/a" but not "/docsx", while "/docs/" matches
    // "/docs/a". The index is in range because the request path is longer here.
    const std::string_view path = cookie_path && cookie_path->starts_with('/') ? std::string_view(*cookie_path) : "/";
    if (request_path == path) return true;
    if (!request_path.starts_with(path)) return false;
    return path.ends_with('/') || request_path[path.size()] == '/';
}

void cookie_header_for_url(CookieSource& source, const RequestUrl& url, CookieHeaderCallback done) {
    cookie_header_for_url(source, url, unix_now(), std::move(done));
}

void cookie_header_for_url(CookieSource& source, const RequestUrl& url, std::optional<int64_t> now,
                           CookieHeaderCallback done) {
    // The IP test comes first, so the clock matters only for IP hosts.
    auto host = ip_address(url.host());
    if (!host) {
        source.cookies_for_url(url, [done = std::move(done)](CookieAnswer cookies) {
            done(cookies ? render(*cookies) : std::nullopt);
        });
        return;
    }
    if (!now) return done(std::nullopt);
    // The host address is moved in and the URL copied, so both outlive this call; the store
    // answers later.
    source.all_cookies([done = std::move(done), host = std::move(host), url, now = *now](CookieAnswer all) {
        done(all ? render(cookies_for_ip_host(std::move(*all), host.get(), url, now)) : std::nullopt);
    });
}

}
