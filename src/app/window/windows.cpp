/*
 * Creates the application's windows and handles what follows a build. Main and additional windows
 * come from the first entry, and popups come through the new-window hook. The file also covers
 * showing windows, the initial fullscreen and title updates. Numbers for additional and popup
 * labels come from MultiWindowState, which also holds the configuration used to open additional
 * windows and to read the fullscreen wish.
 */
#include "app/window/windows.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "app/common/window_labels.h"
#include "app/state/multi_window_state.h"
#include "util/url.h"
#include "app/window/build_window.h"
#include "framework/main_thread.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::window {

Result<kiln::Window> create_main_window(const kiln::App& app, const config::VornConfig& config,
                                        const kiln::FrameworkConfig& framework, const std::string& label) {
    // url_type is checked here, before build_window creates any folder or window.
    if (config.windows.empty()) return Err{std::string("vorn.json must define at least one window configuration")};
    const auto& w = config.windows.front();
    if (w.url_type != "web" && w.url_type != "local")
        return Err{"url_type must be 'web' or 'local', got '" + w.url_type + "'"};
    WindowRequest request{kiln::WebviewUrl::app(w.url), std::nullopt, label, false};
    return build_window(app, config, framework, request);
}

void open_additional_window_safe(const kiln::App& app) {
    auto state = app.try_state<state::MultiWindowState>();
    if (!state) return;
    auto label = common::window_label::additional(state->next_window_number());
    auto window = create_main_window(app, state->app_config, state->framework_config, label);
    if (!window) return;
    // The window is built hidden and shown after 3000 ms; reveal_window does nothing if it is
    // visible by then.
    kiln::after_ms(3000, [window = *window] { reveal_window(window); });
}

bool popup_allowed(bool new_window, const std::string& url, const kiln::NewWindowFeatures& features) {
    if (new_window || features.size) return true;
    auto parts = parse_url(url);
    return parts && parts->scheme == "about" && parts->path == "blank";
}

kiln::NewWindowHook make_new_window_hook(const kiln::App& app, const config::VornConfig& config,
                                         const kiln::FrameworkConfig& framework, bool new_window) {
    return [app, config, framework, new_window](
               const std::string& url, const kiln::NewWindowFeatures& features) -> std::optional<kiln::Window> {
        if (!popup_allowed(new_window, url, features)) return std::nullopt;
        auto state = app.try_state<state::MultiWindowState>();
        // Without MultiWindowState every popup gets number 0.
        auto number = state ? state->next_window_number() : 0;
        auto label = common::window_label::popup(number);
        // The popup starts blank and is titled with the requested address's host until
        // update_popup_title sets a document title.
        WindowRequest request{kiln::WebviewUrl::external("about:blank"), features, label, true};
        auto window = build_window(app, config, framework, request);
        if (!window) {
            log_line("Failed to open requested window: " + window.error());
            return std::nullopt;
        }
        if (auto host = host_of(url)) (void)window->set_title(*host);
        (void)window->set_focus();
        return *window;
    };
}

void reveal_window(const kiln::Window& window) {
    auto visible = window.is_visible();
    if (!visible || *visible) return;
    (void)window.show();
    apply_initial_fullscreen(window);
    (void)window.set_focus();
}

void apply_initial_fullscreen(const kiln::Window& window) {
    static std::mutex mutex;
    static std::set<std::string> applied;
    auto state = window.app().try_state<state::MultiWindowState>();
    // The wish comes from the stored configuration, not from the builder's.
    bool wish = state && !state->app_config.windows.empty() && state->app_config.windows.front().fullscreen;
    std::lock_guard lock(mutex);
    bool recorded = applied.contains(window.label());
    auto current = window.is_fullscreen();
    bool is_fullscreen = current && *current;
    // The label is recorded even when the window is already fullscreen, so a later call never
    // re-enters fullscreen after it is left; recorded labels are never removed.
    if (wish && !recorded && !is_fullscreen) (void)window.set_fullscreen(true);
    if (wish && !recorded) applied.insert(window.label());
}

namespace {
// Only ASCII whitespace counts, so a title of other space characters still replaces the window
// title.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos; }
}

void update_tab_title(const kiln::Window& window, const std::string& title) {
    if (blank(title)) return;
    if (auto status = window.set_title(title); !status) log_line("Failed to update the tab title: " + status.error());
}

void update_popup_title(const kiln::Window& window, const std::string& title) {
    if (blank(title)) return;
    if (auto status = window.set_title(title); !status) log_line("Failed to update the popup title: " + status.error());
}

}
