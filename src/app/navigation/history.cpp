/*
 * Implements a window's history step, home navigation and reload on top of the platform web view.
 * history_step tries the view first and otherwise evaluates the history call in the page. go_home
 * takes the start address from the config held in the shared multi-window state; failing that, the
 * page sends itself to its own configured url.
 */
#include "app/navigation/history.h"

#include <webkit2/webkit2.h>

#include "app/navigation/webview_access.h"
#include "app/state/multi_window_state.h"
#include "framework/app.h"
#include "util/url.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::navigation {

namespace {

// The origin under which the framework serves the app's own files, without a trailing slash.
std::string local_asset_origin() {
    // Resolving the empty app path yields the asset root. Trailing slashes are stripped so that
    // joining with "/" gives exactly one slash before an entry such as "index.html".
    std::string root = kiln::WebviewUrl::app("").resolve();
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

bool parses_as_address(const std::string& text) { return parse_url(text, UrlEscapes::decoded).ok(); }

}

void history_step(const kiln::Window& window, bool back) {
    auto stepped = with_webview(window, [back](WebKitWebView* view) {
        if (back) webkit_web_view_go_back(view);
        else webkit_web_view_go_forward(view);
    });
    if (stepped) return;
    // Reached when the view is gone or the call is off the main thread; the page script can still
    // step the history.
    auto evaluated = window.eval(back ? "window.history.back()" : "window.history.forward()");
    if (!evaluated) log_line("Failed to step webview history: " + evaluated.error());
}

std::optional<std::string> home_address(const config::VornConfig& config) {
    if (config.windows.empty()) return std::nullopt;
    const config::WindowConfig& entry = config.windows.front();
    std::string address;
    if (entry.url_type == "web") address = entry.url;
    else if (entry.url_type == "local") address = local_asset_origin() + "/" + entry.url;
    else return std::nullopt;
    if (!parses_as_address(address)) return std::nullopt;
    return address;
}

void go_home(const kiln::Window& window) {
    auto state = window.app().try_state<state::MultiWindowState>();
    auto address = state ? home_address(state->app_config) : std::nullopt;
    if (!address) {
        (void)window.eval("window.location.href = window.vornConfig.url");
        return;
    }
    auto navigated = window.navigate(*address);
    if (!navigated) log_line("Failed to navigate to home URL: " + navigated.error());
}

void reload_webview(const kiln::Window& window) {
    auto reloaded = with_webview(window, [](WebKitWebView* view) { webkit_web_view_reload(view); });
    if (!reloaded) log_line("Failed to reload webview: " + reloaded.error());
}

}
