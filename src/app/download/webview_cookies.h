#pragma once
#include "app/download/cookies.h"
#include "framework/window.h"

namespace vorn::invoke {

// The cookie store of a window's web view, asked on the main thread through the engine's
// asynchronous calls.
class WebViewCookies : public download::CookieSource {
public:
    explicit WebViewCookies(kiln::Window window) : window_(std::move(window)) {}

    void cookies_for_url(const download::Url& url, download::CookieCallback answer) override;
    void all_cookies(download::CookieCallback answer) override;

private:
    void ask(std::optional<std::string> url, download::CookieCallback answer);
    kiln::Window window_;
};

}
