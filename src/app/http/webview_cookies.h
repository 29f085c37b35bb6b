#pragma once
#include "app/http/cookies.h"
#include "framework/window.h"

namespace vorn::http {

// The cookie store of a window's web view, asked on the main thread through the engine's
// asynchronous calls.
class WebViewCookies : public CookieSource {
public:
    explicit WebViewCookies(kiln::Window window) : window_(std::move(window)) {}

    void cookies_for_url(const RequestUrl& url, CookieCallback answer) override;
    void all_cookies(CookieCallback answer) override;

private:
    void ask(std::optional<std::string> url, CookieCallback answer);
    kiln::Window window_;
};

}
