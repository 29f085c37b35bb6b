#pragma once
#include "framework/window.h"

// Back and forward buttons at the leading end of a window's title bar, enabled from the web
// view's history.
namespace vorn::nav_buttons {

// Main thread: builds the buttons of one window. Failures are logged and the window goes on
// without them.
void install(const kiln::Window& window);

// From any thread: queues `install` on the main loop.
void schedule_install(const kiln::Window& window);

}
