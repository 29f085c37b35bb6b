#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/plugin.h"
#include "framework/plugins/window_state_file.h"
#include "util/result.h"

namespace vorn::kiln {

struct WindowStateOptions {
    // The parts restored when a window is created and saved when it closes or the app exits.
    uint32_t flags = StateFlags::all;
    // Which windows are kept, by label; empty keeps every window.
    std::function<bool(const std::string& label)> filter;
    // Inside the application data folder.
    std::string filename = ".window-state.json";
};

// "window-state": keeps each window's size, position and the rest in one JSON file keyed by label.
std::unique_ptr<Plugin> make_window_state_plugin(WindowStateOptions options = {});

// Saves every open window that passes the plugin's filter, with `flags` instead of the plugin's
// own. Main thread. Fails when the plugin is not registered or the file cannot be written.
Status save_window_state(const App& app, uint32_t flags);

// The file the registered plugin keeps.
Result<std::string> window_state_path(const App& app);

}
