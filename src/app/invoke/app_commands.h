#pragma once
#include <cstdint>
#include <functional>

#include "framework/app.h"
#include "util/result.h"

namespace vorn::invoke {

// The window-state flags quit_app saves with: 63 when the first window entry asks for
// fullscreen, else 31.
std::uint32_t quit_state_flags(const kiln::App& app);

// Saves the window state and ends the application with status 0.
void quit_app(const kiln::App& app);

// Shows the last finished download in its folder; `done` gets the outcome on the main thread.
void reveal_download(const kiln::App& app, std::function<void(Status)> done);

}
