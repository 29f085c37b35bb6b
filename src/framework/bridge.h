#pragma once
// The UI side of the command bridge, mirroring the web-process extension: one handler per
// message the extension sends.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "framework/invoke.h"

namespace vorn::kiln {
struct WindowCore;

// Handles a message from the extension in `window`'s page; false for a name it does not know.
bool receive_page_message(const std::shared_ptr<WindowCore>& window, WebKitUserMessage* message);

// Tells the pages of `window`'s view the window's label.
void send_label(const std::shared_ptr<WindowCore>& window);

// Checks a page's call against the access rules and hands it to the plugin or the
// application's command handler that answers it.
void dispatch_command(const std::shared_ptr<WindowCore>& window, const std::string& command, const std::string& args,
                      const Caller& caller, Responder responder);
}
