/*
 * Gives callers an error status instead of a null view: the work runs only on the main thread and
 * only while the window still has its web view.
 */
#include "app/navigation/webview_access.h"

#include "framework/main_thread.h"

namespace vorn::navigation {

Status with_webview(const kiln::Window& window, const std::function<void(WebKitWebView*)>& work) {
    return kiln::on_main_thread_only<Status>("A web view operation", [&]() -> Status {
        WebKitWebView* view = window.destroyed() ? nullptr : window.webview();
        if (!view) return Err{std::string("window not found")};
        work(view);
        return success();
    });
}

}
