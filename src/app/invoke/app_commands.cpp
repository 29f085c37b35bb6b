/*
 * Backs the page's quit and reveal-download commands, reading the window list and the last
 * download from the app's managed state.
 */
#include "app/invoke/app_commands.h"

#include "app/download/last_download.h"
#include "app/state/multi_window_state.h"
#include "app/state/window_state_saver.h"
#include "platform/file_manager.h"

namespace vorn::invoke {

// With no MultiWindowState managed, or an empty window list, false is passed and the
// non-fullscreen flags are used.
std::uint32_t quit_state_flags(const kiln::App& app) {
    auto state = app.try_state<state::MultiWindowState>();
    return vorn::state::quit_state_flags(state && !state->app_config.windows.empty() &&
                                         state->app_config.windows.front().fullscreen);
}

void quit_app(const kiln::App& app) {
    (void)state::save_window_state(app, quit_state_flags(app));  // the application ends all the same
    app.exit(0);
}

void reveal_download(const kiln::App& app, std::function<void(Status)> done) {
    const std::string nothing = "No finished download to show";
    auto last = app.try_state<download::LastDownload>();
    auto path = last ? last->get() : std::nullopt;
    // With no LastDownload state or no recorded path, `done` gets the error synchronously, before
    // reveal_download returns.
    if (!path) return done(Err{nothing});
    platform::reveal_in_folder(*path, std::move(done));
}

}
