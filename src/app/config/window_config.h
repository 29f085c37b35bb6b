#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vorn::config {

// One window entry of the application configuration. Members without an initializer are
// required keys; the initializers are the defaults of the optional ones.
struct WindowConfig {
    std::string url;
    bool hide_title_bar = false;
    bool transparent_title_bar = false;
    bool hide_window_decorations = false;
    bool fullscreen = false;
    bool maximize = false;
    double width = 0;
    double height = 0;
    bool resizable = false;
    std::string url_type;
    bool always_on_top = false;
    bool dark_mode = false;
    bool disabled_web_shortcuts = false;
    std::string activation_shortcut;
    bool hide_on_close = false;
    bool incognito = false;
    bool restore_last_url = true;
    bool password_autosave = false;
    std::optional<std::string> title;
    bool enable_wasm = false;
    bool new_window = false;
    bool start_to_tray = false;
    bool force_internal_navigation = false;
    std::string internal_url_regex;
    bool enable_find = false;
    bool navigation_buttons = false;
    bool site_styles = true;
    std::uint32_t zoom = 100;
    double min_width = 0;
    double min_height = 0;
    bool ignore_certificate_errors = false;

    // The last address is remembered only for "web" entries (exact text) outside incognito.
    bool should_restore_last_url() const;

    // The entry as the page sees it: one compact JSON object with all 31 members sorted by name,
    // floats with a fraction part, `title` null when absent. `site_styles` stands in for the
    // member of that name, which the window builder may overrule.
    std::string serialize(bool site_styles) const;
    std::string serialize() const { return serialize(site_styles); }

    bool operator==(const WindowConfig&) const = default;
};

}
