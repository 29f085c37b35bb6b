#pragma once
#include <functional>

#include "framework/window.h"
#include "util/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vorn::navigation {

// Runs `work` with the window's platform web view on the main thread (waiting for it when
// called elsewhere); an error when the window no longer has one.
Status with_webview(const kiln::Window& window, const std::function<void(WebKitWebView*)>& work);

}
