#pragma once
#include <string>

#include "app/config/vorn_config.h"
#include "app/state/startup_revealed.h"
#include "framework/app.h"
#include "framework/config/framework_config.h"

namespace vorn::startup {

// What the setup hook is handed at start-up.
struct SetupValues {
    kiln::FrameworkConfig framework;
    config::VornConfig config;
    std::string activation_shortcut;
    state::StartupRevealed revealed;
    bool multi_window = false;
    bool enable_find = false;
    bool system_tray = false;
    bool fullscreen = false;
    bool start_hidden = false;
};

// Turns the configuration into the running application's furniture, in a fixed order.
Status setup_app(const kiln::App& app, const SetupValues& values);

}
