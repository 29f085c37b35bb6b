#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/http/request_url.h"

namespace vorn::http {

struct Cookie {
    std::string name;
    std::string value;
    std::optional<std::string> domain;  // as stored: ".example.com" for domain cookies
    std::optional<std::string> path;
    bool secure = false;
    std::optional<int64_t> expires;  // Unix seconds; none for a session cookie
};

using CookieAnswer = std::optional<std::vector<Cookie>>;
using CookieCallback = std::function<void(CookieAnswer)>;

// The web view's cookie store, as an HTTP request sees it. Called on the main thread; each call
// answers exactly once, later, never waiting for anything, and answers nothing when the store
// cannot be read.
class CookieSource {
public:
    virtual ~CookieSource() = default;
    // The cookies the engine itself would send to `url`, in the order it would send them.
    virtual void cookies_for_url(const RequestUrl& url, CookieCallback answer) = 0;
    // Every cookie of the store, in store order.
    virtual void all_cookies(CookieCallback answer) = 0;
};

// The Cookie header for one request, or nothing. For a host that is an IP address the store's
// own matching is bypassed and the domain, Secure, expiry and path rules are applied here.
using CookieHeaderCallback = std::function<void(std::optional<std::string>)>;
void cookie_header_for_url(CookieSource& source, const RequestUrl& url, CookieHeaderCallback done);
// The same with a given clock (Unix seconds; none when the clock is before the epoch).
void cookie_header_for_url(CookieSource& source, const RequestUrl& url, std::optional<int64_t> now,
                           CookieHeaderCallback done);

// Whether a cookie with `cookie_path` applies to `request_path`.
bool cookie_path_matches(const std::optional<std::string>& cookie_path, std::string_view request_path);

}
