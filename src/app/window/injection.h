#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/vorn_config.h"
#include "framework/window.h"

namespace vorn::window {

// "window.vornConfig = " and the first window entry as compact JSON.
std::string config_script(const config::WindowConfig& entry, bool extension_host_active);

enum class BridgeAlias { None, Unconditional, Guarded };
// The alias of the native bridge under the framework's customary page global.
BridgeAlias choose_bridge_alias(std::string_view user_script, std::string_view url_type);
std::string bridge_alias_script(BridgeAlias alias);

// Every initialization script of a window, in injection order with its frames.
std::vector<kiln::InitScript> window_scripts(const config::VornConfig& config, bool extension_host_active);

}
