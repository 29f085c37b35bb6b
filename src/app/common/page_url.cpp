/*
 * Reads the current address from the window's WebKit view; the result is none when the window has
 * no view or the view has no address yet.
 */
#include "app/common/page_url.h"

#include <webkit2/webkit2.h>

#include "framework/main_thread.h"

namespace vorn::common {

std::optional<std::string> page_url(const kiln::Window& window) {
    if (!kiln::is_main_thread()) return std::nullopt;  // the web view lives on the main thread
    auto* view = window.webview();
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
}

}
