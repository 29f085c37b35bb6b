#pragma once
// Shared by the window engine tests: application configuration records for a loopback site,
// a private data folder, and waits on windows of a running application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/config/vorn_config.h"
#include "app/window/build_window.h"
#include "app_harness.h"
#include "bar_colour_support.h"
#include "framework/app.h"
#include "framework/config/framework_config.h"
#include "program.h"
#include "util/assets.h"
#include "web_fixture.h"

namespace vorn::test {

// The data, configuration and cache folders of the test process live in a temporary folder,
// set before GLib first reads them.
inline const TempFolder& private_home() {
    static TempFolder home;
    return home;
}
inline const bool private_folders_set = [] {
    setenv("XDG_DATA_HOME", (private_home().path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (private_home().path() + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (private_home().path() + "/cache").c_str(), 1);
    return true;
}();

// The embedded application configuration, its first entry opening `url`.
inline config::VornConfig site_config(
    const std::string& url, const std::function<void(config::WindowConfig&, config::VornConfig&)>& tweak = {}) {
    auto config = config::read_vorn_config(assets::text("config/vorn.json"));
    EXPECT_TRUE(config.ok());
    config::VornConfig result = config.ok() ? *config : config::VornConfig{};
    result.windows.front().url = url;
    if (tweak) tweak(result.windows.front(), result);
    return result;
}

// The same with the extensions of `folder`, the last address not restored.
inline config::VornConfig extensions_site_config(const std::string& url, const std::string& folder) {
    return site_config(url, [&](config::WindowConfig& w, config::VornConfig& c) {
        c.extensions_dir = folder;
        w.restore_last_url = false;
    });
}

inline kiln::FrameworkConfig framework_config() {
    auto config = kiln::embedded_framework_config();
    EXPECT_TRUE(config.ok());
    return config.ok() ? *config : kiln::FrameworkConfig{};
}

// Builds the window `label` of the site at `url` with the extensions of `folder` and waits until
// its page has loaded; none, with the failure recorded, when it cannot be built or never loads.
inline std::optional<kiln::Window> open_extensions_window(const kiln::App& app, const std::string& url,
                                                          const std::string& folder,
                                                          const std::string& label = "vorn") {
    window::WindowRequest request{kiln::WebviewUrl::external(url), std::nullopt, label, false};
    auto built = window::build_window(app, extensions_site_config(url, folder), framework_config(), request);
    if (!built.ok()) {
        ADD_FAILURE() << "the window " << label << " was not built: " << built.error();
        return std::nullopt;
    }
    if (!wait_loaded(built->webview())) {
        ADD_FAILURE() << "the window " << label << " never loaded " << url;
        return std::nullopt;
    }
    return *built;
}

// Waits (running the main loop) for the window with `label`.
inline std::optional<kiln::Window> wait_window(const kiln::App& app, const std::string& label,
                                               Millis timeout = std::chrono::seconds(5)) {
    std::optional<kiln::Window> found;
    run_until([&] { return (found = app.get_window(label)).has_value(); }, timeout);
    return found;
}

// The JSON text of `script`'s value, or the error in angle brackets.
inline std::string eval_text(WebKitWebView* view, const std::string& script) {
    auto value = eval_in(view, script);
    return value.ok() ? *value : "<" + value.error() + ">";
}

// The title of the page a view shows, as the engine has it ("" while it has none).
inline std::string view_title(WebKitWebView* view) {
    const char* title = webkit_web_view_get_title(view);
    return title ? title : "";
}

// Waits until the view has loaded a page titled `title`; the title it has then. The engine takes
// a page's title in a task of the page's own, which may come after the load has ended.
inline std::string wait_for_title(WebKitWebView* view, const std::string& title,
                                  Millis timeout = std::chrono::seconds(20)) {
    run_until([&] { return view_title(view) == title && !webkit_web_view_is_loading(view); }, timeout);
    return view_title(view);
}

inline bool is_visible(const kiln::Window& window) {
    auto visible = window.is_visible();
    return visible.ok() && *visible;
}

inline std::string title_of(const kiln::Window& window) {
    auto title = window.title();
    return title.ok() ? *title : "<" + title.error() + ">";
}

}
