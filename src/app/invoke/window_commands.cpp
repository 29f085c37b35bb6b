/*
 * Window commands for the page: zoom by percent and navigation by action name.
 */
#include "app/invoke/window_commands.h"

#include "app/navigation/history.h"

namespace vorn::invoke {

// For example, 150 gives 1.5, 10 is raised to 0.3, and 500 is lowered to 2.0.
double zoom_factor(double percent) {
    double factor = percent / 100.0;
    if (factor < 0.3) factor = 0.3;
    if (factor > 2.0) factor = 2.0;
    return factor;
}

Status set_zoom(const kiln::Window& window, double percent) {
    auto applied = window.set_zoom(zoom_factor(percent));
    // A failure from the window is passed on with a prefix.
    if (!applied) return Err{"Failed to set zoom: " + applied.error()};
    return success();
}

Status webview_navigate(const kiln::Window& window, const std::string& action) {
    // Matching is exact and case-sensitive; "back" steps with true and "forward" with false.
    if (action == "reload") navigation::reload_webview(window);
    else if (action == "back") navigation::history_step(window, true);
    else if (action == "forward") navigation::history_step(window, false);
    else if (action == "home") navigation::go_home(window);
    else return Err{"Unknown webview_navigate action '" + action + "' (expected reload|back|forward|home)"};
    return success();
}

}
