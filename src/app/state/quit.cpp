/*
 * Quitting saves the window state with the quit flags, adding fullscreen when the first configured
 * window asks for it, then exits with status 0.
 */
#include "app/state/quit.h"

#include "app/state/multi_window_state.h"
#include "app/state/window_state_saver.h"

namespace vorn::state {

std::uint32_t quit_state_flags(const kiln::App& app) {
    auto state = app.try_state<MultiWindowState>();
    // Without the managed configuration state or any window entry, the flags leave fullscreen out.
    return quit_state_flags(state && !state->app_config.windows.empty() && state->app_config.windows.front().fullscreen);
}

void quit_app(const kiln::App& app) {
    (void)save_window_state(app, quit_state_flags(app));  // the application ends all the same
    app.exit(0);
}

}
