#pragma once
#include <optional>
#include <string_view>

#include "framework/window_types.h"

namespace vorn {
// Reads "red,green,blue" (each 0..255, spaces allowed, an optional leading "+"); anything
// else gives none.
std::optional<kiln::Rgba> parse_title_bar_color(std::string_view text);
}
