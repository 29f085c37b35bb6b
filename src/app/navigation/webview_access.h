#pragma once
#include <functional>

#include "framework/window.h"
#include "util/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vorn::navigation {

// Runs `work` with the window's platform web view; an error when the window no longer has one
// or when called off the main thread.
Status with_webview(const kiln::Window& window, const std::function<void(WebKitWebView*)>& work);

}
