#include "app/common/page_url.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>

#include "framework/main_thread.h"

namespace vorn {

namespace {
std::optional<std::string> read_page_url(const kiln::Window& window) {
    auto* view = window.webview();
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
}
}

std::optional<std::string> page_url(const kiln::Window& window) {
    if (kiln::is_main_thread()) return read_page_url(window);
    // Only the download worker still asks from elsewhere; its answer is read on the main loop.
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    kiln::post_to_main([window, promise] { promise->set_value(read_page_url(window)); });
    if (answer.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

}
