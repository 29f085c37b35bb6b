#pragma once
#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

// Serves extension files on "webkit-extension://<label>/<path>".
namespace vorn::platform::extensions {

class ExtensionController;

// The page the controller makes for background scripts and service workers.
inline constexpr const char* kGeneratedBackgroundPage = "_generated_background_page.html";

// Keeps the origin of the document `view` shows, taken as each one commits, by which requests
// for web-accessible files that name no origin (images, styles, scripts, frames) are judged.
void watch_document_origin(WebKitWebView* view);

// Registers the scheme on the web context once; later calls for the same context do nothing.
void register_extension_scheme(WebKitWebContext* context, std::weak_ptr<ExtensionController> controller);

}
