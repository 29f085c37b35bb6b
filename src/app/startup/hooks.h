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

// Shows the main window unless it has been revealed or handled already; at most one caller
// ever shows it.
void reveal_startup_window(const kiln::Window& main, const state::StartupRevealed& revealed);
// In 3 seconds, on the main loop, reveals the main window if nothing else has.
void schedule_startup_reveal_fallback(const kiln::Window& main, const state::StartupRevealed& revealed);

}
