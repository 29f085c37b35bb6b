#pragma once
#include <string>

#include "framework/window_types.h"
#include "util/result.h"

namespace vorn::invoke {

inline constexpr const char* title_bar_color_file_name = "title-bar-color.txt";

// "red,green,blue" in decimal: no spaces, no line end.
std::string title_bar_color_text(const kiln::Rgba& color);

// Writes the colour file into `data_dir`, creating the folder when missing.
Status remember_title_bar_color(const std::string& data_dir, const kiln::Rgba& color);

}
