#pragma once
#include <optional>
#include <string>

#include "framework/window.h"

namespace vorn::common {

// The web view's current address; none when it has none or when asked off the main thread.
std::optional<std::string> page_url(const kiln::Window& window);

}
