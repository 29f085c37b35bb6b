#pragma once
#include <memory>

typedef struct _WebKitWebContext WebKitWebContext;

// Serves extension files on "webkit-extension://<label>/<path>".
namespace vorn::platform::extensions {

class ExtensionController;

// The page the controller makes for background scripts and service workers.
inline constexpr const char* kGeneratedBackgroundPage = "_generated_background_page.html";

// Registers the scheme on the web context once; later calls for the same context do nothing.
void register_extension_scheme(WebKitWebContext* context, std::weak_ptr<ExtensionController> controller);

}
