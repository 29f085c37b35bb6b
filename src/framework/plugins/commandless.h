#pragma once
#include <memory>

#include "framework/plugin.h"

namespace vorn::kiln {

// "oauth" (the localhost redirect catcher) and "http": registered so that their names are taken
// in the order the start-up fixes, with no page commands: no capability grants any, and the
// program fetches through its own client instead.
std::unique_ptr<Plugin> make_oauth_plugin();
std::unique_ptr<Plugin> make_http_plugin();

}
