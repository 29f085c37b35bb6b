#pragma once
#include <functional>
#include <string>
#include <vector>

#include "app/state/startup_revealed.h"
#include "framework/app.h"
#include "platform/tray/status_notifier_item.h"

namespace vorn::tray {

// The tray menu's entries in the language chosen now.
std::vector<platform::tray::TrayMenuEntry> tray_menu(bool multi_window);

// Builds the tray item from the configuration; a failure to export it fails the start.
// `on_no_host` runs once on the main thread when, at start, nothing on the desktop would show the
// item (no session bus, no watcher, or no host registered with it), after one line saying so.
Status set_system_tray(const kiln::App& app, const state::StartupRevealed& revealed, bool multi_window, bool fullscreen,
                       const std::string& system_tray_path, std::function<void()> on_no_host = {});
// Drops a tray item by its id, if there is one.
void remove_tray_by_id(const kiln::App& app, const std::string& id);

void handle_tray_menu_event(const kiln::App& app, const std::string& id, const state::StartupRevealed& revealed,
                            bool fullscreen);
void handle_tray_icon_event(const kiln::App& app, platform::tray::TrayActivation activation,
                            const state::StartupRevealed& revealed);

}
