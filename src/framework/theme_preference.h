#pragma once
#include "framework/window_types.h"

namespace vorn::kiln {

// Main thread: GTK 3 keeps one colour preference per process (pages follow it for
// prefers-color-scheme). Setting it reloads the theme of every window, which takes a good
// part of a frame, so it is set only when it changes. Anything but Dark means light.
void apply_theme_preference(Theme theme);

}
