#pragma once
#include "framework/app.h"

// What the tray and the activation shortcut do to all webview windows at once.
namespace vorn::tray {

void hide_all_windows(const kiln::App& app);
// Unminimizes and shows every window (with its initial fullscreen once), then brings the main
// window, else the first one, forward.
void show_all_windows(const kiln::App& app);
// Hides all when one of them is the active window (visible and not minimized), else shows all
// and brings the main window forward.
void toggle_windows(const kiln::App& app);

}
