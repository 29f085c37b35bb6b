#pragma once
#include <optional>
#include <string>

#include "app/common/page_url.h"
#include "app/config/vorn_config.h"
#include "app/window/window_request.h"
#include "framework/app.h"
#include "framework/config/framework_config.h"

namespace vorn::window {

// Builds a hidden window with `label` from the first window entry.
Result<kiln::Window> create_main_window(const kiln::App& app, const config::VornConfig& config,
                                        const kiln::FrameworkConfig& framework, const std::string& label);

// Opens the next additional window "vorn-N"; failures are dropped.
void open_additional_window_safe(const kiln::App& app);

// The new-window hook: a popup "vorn-popup-N", or none to refuse the page's request.
kiln::NewWindowHook make_new_window_hook(const kiln::App& app, const config::VornConfig& config,
                                         const kiln::FrameworkConfig& framework, bool new_window);
// The popup policy alone.
bool popup_allowed(bool new_window, const std::string& url, const kiln::NewWindowFeatures& features);

// Shows a hidden window, gives it its initial fullscreen once and focuses it.
void reveal_window(const kiln::Window& window);
// Enters fullscreen at most once per label when the first window entry asks for it.
void apply_initial_fullscreen(const kiln::Window& window);

// Document-title hooks: blank titles never replace the window title.
void update_tab_title(const kiln::Window& window, const std::string& title);
void update_popup_title(const kiln::Window& window, const std::string& title);

}
