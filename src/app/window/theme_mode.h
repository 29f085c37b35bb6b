#pragma once
#include <string>

#include "framework/app.h"

namespace vorn::window {

// Dark only for exactly "dark"; every window of the application follows on the next turn of the
// main loop, with the last mode asked for by then. Main thread.
void update_theme_mode(const kiln::App& app, const std::string& mode);

}
