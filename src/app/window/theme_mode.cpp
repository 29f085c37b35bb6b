#include "app/window/theme_mode.h"

#include <optional>

#include "framework/main_thread.h"

namespace vorn::window {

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
    kiln::post_to_main(
        [app, pending] {
            const kiln::Theme theme = *pending->theme;
            pending->theme.reset();
            for (const kiln::Window& window : app.windows()) (void)window.set_theme(theme);
        },
        G_PRIORITY_DEFAULT_IDLE);  // after the calls already waiting
}

}
