#pragma once
#include <string_view>

namespace vorn {
// One "[Vorn] " line on standard error, for failures no caller can be told of.
void log_line(std::string_view message);
}
