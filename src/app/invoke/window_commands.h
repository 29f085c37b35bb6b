#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "framework/app.h"
#include "framework/window.h"
#include "util/result.h"

namespace vorn::invoke {

// Dark only for exactly "dark"; every window of the application follows on the next turn of the
// main loop, with the last mode asked for by then. Main thread.
void update_theme_mode(const kiln::App& app, const std::string& mode);

// The zoom factor for a percent, kept within 0.3 to 2.0.
double zoom_factor(double percent);
Status set_zoom(const kiln::Window& window, double percent);

// "reload", "back", "forward" or "home".
Status webview_navigate(const kiln::Window& window, const std::string& action);

// The window-state flags quit_app saves with: 63 when the first window entry asks for
// fullscreen, else 31.
std::uint32_t quit_state_flags(const kiln::App& app);

// Saves the window state and ends the application with status 0.
void quit_app(const kiln::App& app);

// Shows the last finished download in its folder; `done` gets the outcome on the main thread.
void reveal_download(const kiln::App& app, std::function<void(Status)> done);

}
