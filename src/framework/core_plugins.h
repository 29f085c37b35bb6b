#pragma once
#include <memory>
#include <vector>

#include "framework/plugin.h"

namespace vorn::kiln {
// The framework's own commands: "plugin:window|...", "plugin:webview|...", "plugin:path|...".
std::vector<std::unique_ptr<Plugin>> make_core_plugins();
}
