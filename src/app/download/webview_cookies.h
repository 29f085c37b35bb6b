#pragma once
#include "app/download/cookies.h"
#include "framework/window.h"

namespace vorn::invoke {

// The cookie store of a window's web view, asked from a worker thread: each question goes to
// the main thread and waits for the engine's answer (nothing after a few seconds).
class WebViewCookies : public download::CookieSource {
public:
    explicit WebViewCookies(kiln::Window window) : window_(std::move(window)) {}

    std::optional<std::vector<download::Cookie>> cookies_for_url(const download::Url& url) override;
    std::optional<std::vector<download::Cookie>> all_cookies() override;

private:
    std::optional<std::vector<download::Cookie>> ask(std::optional<std::string> url);
    kiln::Window window_;
};

}
