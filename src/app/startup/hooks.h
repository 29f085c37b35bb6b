#pragma once
#include <string>

#include "app/state/startup_revealed.h"
#include "framework/app.h"

namespace vorn::startup {

void handle_page_load(const kiln::Window& window, const kiln::PageLoad& load, const state::StartupRevealed& revealed,
                      bool start_hidden);
void handle_window_event(const kiln::Window& window, kiln::WindowEvent& event, bool restore, bool hide_on_close,
                         const state::StartupRevealed& revealed);
void handle_run_event(const kiln::App& app, const kiln::RunEvent& event, const state::StartupRevealed& revealed,
                      bool restore);
void on_second_instance(const kiln::App& app, const state::StartupRevealed& revealed, bool multi_window);
// The window-state plugin keeps every window but popups.
bool should_save_window_state(const std::string& label);

}
