#pragma once
#include <memory>

#include "framework/plugin.h"

namespace vorn::kiln {
// "http": registered so that its permission names resolve; it offers no command.
std::unique_ptr<Plugin> make_http_plugin();
}
