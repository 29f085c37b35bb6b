#include "app/invoke/window_commands.h"

#include <optional>

#include "app/common/window_labels.h"
#include "app/download/last_download.h"
#include "app/navigation/history.h"
#include "app/state/multi_window_state.h"
#include "app/state/window_state_saver.h"
#include "framework/main_thread.h"
#include "platform/file_manager.h"
#include "util/log.h"

namespace vorn::invoke {

namespace {
// The theme the page asked for last, until the main loop applies it. Main thread only.
struct PendingTheme {
    std::optional<kiln::Theme> theme;
};
}

void update_theme_mode(const kiln::App& app, const std::string& mode) {
    app.emplace<PendingTheme>();
    auto pending = app.try_state<PendingTheme>();
    const bool queued = pending->theme.has_value();
    pending->theme = mode == "dark" ? kiln::Theme::Dark : kiln::Theme::Light;
    if (queued) return;  // a burst of calls costs one change, to the last theme asked for
    kiln::post_to_main([app, pending] {
        const kiln::Theme theme = *pending->theme;
        pending->theme.reset();
        for (const kiln::Window& window : app.windows()) (void)window.set_theme(theme);
    }, G_PRIORITY_DEFAULT_IDLE);  // after the calls already waiting
}

double zoom_factor(double percent) {
    double factor = percent / 100.0;
    if (factor < 0.3) factor = 0.3;
    if (factor > 2.0) factor = 2.0;
    return factor;
}

Status set_zoom(const kiln::Window& window, double percent) {
    auto applied = window.set_zoom(zoom_factor(percent));
    if (!applied) return Err{"Failed to set zoom: " + applied.error()};
    return success();
}

Status webview_navigate(const kiln::Window& window, const std::string& action) {
    if (action == "reload") navigation::reload_webview(window);
    else if (action == "back") navigation::history_step(window, true);
    else if (action == "forward") navigation::history_step(window, false);
    else if (action == "home") navigation::go_home(window);
    else return Err{"Unknown webview_navigate action '" + action + "' (expected reload|back|forward|home)"};
    return success();
}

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
    if (!path) return done(Err{nothing});
    platform::reveal_in_folder(*path, std::move(done));
}

}
