#pragma once
// The bar's colour: what the page asks for, painted on the window's bar, and the main window's
// colour remembered in the data folder for the next start.
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/window.h"
#include "util/result.h"

namespace vorn::title_bar_color {

inline constexpr const char* kFileName = "title-bar-color.txt";

// Reads "red,green,blue" (each 0..255, spaces allowed, an optional leading "+"); anything
// else gives none.
std::optional<kiln::Rgba> parse(std::string_view text);

// "red,green,blue" in decimal: no spaces, no line end.
std::string text(const kiln::Rgba& color);

// Writes the colour file into `data_dir`, creating the folder when missing.
Status remember(const std::string& data_dir, const kiln::Rgba& color);

// The main window's remembered colour; none for a missing, unreadable or malformed file.
std::optional<kiln::Rgba> remembered(const kiln::App& app);

// The page's command: colours the window's bar; the main window also remembers the colour,
// written off the main loop (see color_file.h). Main thread.
Status set_title_bar_color(const kiln::Window& window, kiln::Rgba color);

}
