#pragma once
#include <memory>
#include <string>

#include "framework/window_types.h"

namespace vorn::kiln {

struct WindowCore;

// Whether white text reads better than near-black on `color` (by contrast ratio).
bool wants_light_text(Rgba color);

// The style sheet that paints the header bar and the menu bar of the window whose widget name
// is `name` in `color`, with text and icons in the colour that reads on it.
std::string title_bar_css(const std::string& name, Rgba color);

// Main thread: paints the window's bar; the page below keeps its own background.
void paint_title_bar(WindowCore& core, Rgba color);
// Main thread: paints it before the window's next frame. Each paint restyles every widget of the
// screen, and a page may send colours far faster: only the last one asked for by then is painted.
void paint_title_bar_soon(const std::shared_ptr<WindowCore>& core, Rgba color);
// Main thread: takes the window's style off the screen when the window goes.
void forget_title_bar_paint(WindowCore& core);

}
