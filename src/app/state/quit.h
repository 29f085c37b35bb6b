#pragma once
#include <cstdint>

#include "framework/app.h"

namespace vorn::state {

// The window-state flags quit_app saves with: 63 when the first window entry asks for
// fullscreen, else 31.
std::uint32_t quit_state_flags(const kiln::App& app);

// Saves the window state and ends the application with status 0.
void quit_app(const kiln::App& app);

}
