#include "app/common/page_url.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>

#include "framework/main_thread.h"

namespace vorn {

std::optional<std::string> page_url(const kiln::Window& window) {
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    auto ask = [window, promise] {
        auto* view = window.webview();
        promise->set_value(view && webkit_web_view_get_uri(view) != nullptr);
    };
    if (kiln::is_main_thread()) ask();
    else kiln::post_to_main(ask);
    if (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready || !answer.get())
        return std::nullopt;
    auto url = window.url();
    if (!url) return std::nullopt;
    return *url;
}

}
