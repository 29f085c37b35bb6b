#include "app/tray/window_toggle.h"

#include "app/menu/menu_events.h"
#include "app/window/windows.h"

namespace vorn::tray {

namespace {

bool holds(const Result<bool>& answer) { return answer.ok() && *answer; }

}

void hide_all_windows(const kiln::App& app) {
    for (const auto& window : app.windows()) (void)window.hide();
}

void show_all_windows(const kiln::App& app) {
    auto windows = app.windows();
    for (const auto& window : windows) {
        (void)window.unminimize();
        (void)window.show();
        window::apply_initial_fullscreen(window);
    }
    if (auto main = menu::main_window_entry(app)) {
        (void)main->bring_forward();
    } else if (!windows.empty()) {
        (void)windows.front().bring_forward();
    }
}

void toggle_windows(const kiln::App& app) {
    // Only a window the user works in hides: one that is covered comes forward instead. Where the
    // compositor alone decides whether it may come forward (Wayland), a shown window hides, so the
    // toggle never does nothing.
    for (const auto& window : app.windows()) {
        const bool in_use = holds(window.is_active()) || !holds(window.can_come_forward());
        if (holds(window.is_visible()) && !holds(window.is_minimized()) && in_use) {
            hide_all_windows(app);
            return;
        }
    }
    show_all_windows(app);
}

}
