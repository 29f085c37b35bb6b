#pragma once
#include <memory>
#include <string>

#include "framework/invoke.h"

namespace vorn::kiln {
struct WindowCore;

// Checks a page's call against the access rules and hands it to the plugin or the
// application's command handler that answers it.
void dispatch_command(const std::shared_ptr<WindowCore>& window, const std::string& command, const std::string& args,
                      const std::string& url, Responder responder);
}
