#pragma once
#include "app/state/startup_revealed.h"
#include "framework/window.h"

namespace vorn::startup {

// Shows the main window unless it has been revealed or handled already; at most one caller
// ever shows it.
void reveal_startup_window(const kiln::Window& main, const state::StartupRevealed& revealed);
// In 3 seconds, on the main loop, reveals the main window if nothing else has.
void schedule_startup_reveal_fallback(const kiln::Window& main, const state::StartupRevealed& revealed);

}
