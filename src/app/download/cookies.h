#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/download/url.h"

namespace vorn::download {

struct Cookie {
    std::string name;
    std::string value;
    std::optional<std::string> domain;  // as stored: ".example.com" for domain cookies
    std::optional<std::string> path;
    bool secure = false;
    std::optional<int64_t> expires;  // Unix seconds; none for a session cookie
};

// The web view's cookie store, as the download sees it. Implementations may be called from a
// worker thread and hop to the main thread themselves. Each call answers nothing when the
// store cannot be read.
class CookieSource {
public:
    virtual ~CookieSource() = default;
    // The cookies the engine itself would send to `url`, in the order it would send them.
    virtual std::optional<std::vector<Cookie>> cookies_for_url(const Url& url) = 0;
    // Every cookie of the store, in store order.
    virtual std::optional<std::vector<Cookie>> all_cookies() = 0;
};

// The Cookie header for one request. For a host that is an IP address the store's own
// matching is bypassed and the domain, Secure, expiry and path rules are applied here.
std::optional<std::string> cookie_header_for_url(CookieSource& source, const Url& url);
// The same with a given clock (Unix seconds; none when the clock is before the epoch).
std::optional<std::string> cookie_header_for_url(CookieSource& source, const Url& url,
                                                 std::optional<int64_t> now);

// Whether a cookie with `cookie_path` applies to `request_path`.
bool cookie_path_matches(const std::optional<std::string>& cookie_path, std::string_view request_path);

}
