#pragma once
#include <optional>

#include "app/config/window_config.h"
#include "app/common/auth_target.h"
#include "framework/app.h"

namespace vorn::window {

struct WindowExtras {
    bool popup = false;
    bool tabbable = false;
    bool extra_tab = false;
    config::WindowConfig entry;
    std::optional<common::AuthTarget> auth;
    bool basic_auth = false;
};

// The native pieces each kind of window gets once it is built.
void install_window_extras(const kiln::App& app, const kiln::Window& window, const WindowExtras& extras);

// Saves the engine's own downloads of a window like the page's downloads.
kiln::DownloadHook native_download_hook(const kiln::App& app);

}
