/*
 * Turns the configuration's JSON text into a VornConfig by describing each record as a
 * RecordReader: a list that ties every JSON key to a member pointer and to the reader for that
 * member's type. The top reader nests the window reader inside json::list for the windows key, and
 * uses the per-platform reader for the user agent and the tray flag. Because of that nesting, one
 * parse walks the whole tree. read_vorn_config builds the description once and hands the text to
 * json::read_text.
 */
#include "app/config/vorn_config.h"

#include "util/json/record.h"

namespace vorn::config {
namespace {

using json::optional;
using json::read_bool;
using json::read_f64;
using json::read_string;
using json::read_u32;
using json::RecordReader;
using json::required;
using json::with_default;

// Built per value type, with the same three required keys (macos, linux, windows), each read with
// the given element reader. The JSON key linux fills the member linux_. It is used twice below:
// with read_string for user_agent and with read_bool for system_tray.
template <typename T, typename Reader>
RecordReader<PlatformSpecific<T>> platform_specific_reader(Reader reader) {
    using P = PlatformSpecific<T>;
    return RecordReader<P>("PlatformSpecific", {
                                                   required("macos", &P::macos, reader),
                                                   required("linux", &P::linux_, reader),
                                                   required("windows", &P::windows, reader),
                                               });
}

RecordReader<WindowConfig> window_config_reader() {
    using W = WindowConfig;
    // Entries follow WindowConfig's member order one for one, 31 in all, which is the field order
    // the header gives for the array form; a new member belongs at the same position in both.
    // Readers match member types: read_f64 for the doubles, read_u32 for zoom, and
    // optional(read_string) for title, which is a std::optional. No fallback value is written here
    // for any with_default key.
    return RecordReader<W>("WindowConfig",
                           {
                               required("url", &W::url, read_string),
                               required("hide_title_bar", &W::hide_title_bar, read_bool),
                               with_default("transparent_title_bar", &W::transparent_title_bar, read_bool),
                               with_default("hide_window_decorations", &W::hide_window_decorations, read_bool),
                               required("fullscreen", &W::fullscreen, read_bool),
                               required("maximize", &W::maximize, read_bool),
                               required("width", &W::width, read_f64),
                               required("height", &W::height, read_f64),
                               required("resizable", &W::resizable, read_bool),
                               required("url_type", &W::url_type, read_string),
                               required("always_on_top", &W::always_on_top, read_bool),
                               required("dark_mode", &W::dark_mode, read_bool),
                               required("disabled_web_shortcuts", &W::disabled_web_shortcuts, read_bool),
                               required("activation_shortcut", &W::activation_shortcut, read_string),
                               required("hide_on_close", &W::hide_on_close, read_bool),
                               required("incognito", &W::incognito, read_bool),
                               with_default("restore_last_url", &W::restore_last_url, read_bool),
                               with_default("password_autosave", &W::password_autosave, read_bool),
                               with_default("title", &W::title, optional(read_string)),
                               required("enable_wasm", &W::enable_wasm, read_bool),
                               with_default("new_window", &W::new_window, read_bool),
                               required("start_to_tray", &W::start_to_tray, read_bool),
                               with_default("force_internal_navigation", &W::force_internal_navigation, read_bool),
                               with_default("internal_url_regex", &W::internal_url_regex, read_string),
                               with_default("enable_find", &W::enable_find, read_bool),
                               with_default("navigation_buttons", &W::navigation_buttons, read_bool),
                               with_default("site_styles", &W::site_styles, read_bool),
                               with_default("zoom", &W::zoom, read_u32),
                               with_default("min_width", &W::min_width, read_f64),
                               with_default("min_height", &W::min_height, read_f64),
                               with_default("ignore_certificate_errors", &W::ignore_certificate_errors, read_bool),
                           });
}

// The eleven keys follow VornConfig's member order. user_script, extensions_dir and
// use_config_identity have no entry, so the text cannot reach them. windows wraps the window
// reader in json::list, so each array element is read as a full WindowConfig; content_blocking is
// a list of strings.
RecordReader<VornConfig> vorn_config_reader() {
    using V = VornConfig;
    return RecordReader<V>(
        "VornConfig", {
                          required("windows", &V::windows, json::list(window_config_reader())),
                          required("user_agent", &V::user_agent, platform_specific_reader<std::string>(read_string)),
                          required("system_tray", &V::system_tray, platform_specific_reader<bool>(read_bool)),
                          required("system_tray_path", &V::system_tray_path, read_string),
                          required("proxy_url", &V::proxy_url, read_string),
                          with_default("download_dir", &V::download_dir, read_string),
                          with_default("basic_auth", &V::basic_auth, read_bool),
                          with_default("multi_instance", &V::multi_instance, read_bool),
                          with_default("multi_window", &V::multi_window, read_bool),
                          with_default("launch_at_login", &V::launch_at_login, read_bool),
                          with_default("content_blocking", &V::content_blocking, json::list(read_string)),
                      });
}

}

Result<VornConfig, json::ParseError> read_vorn_config(std::string_view text) {
    // A function-local static, so the nested entry lists are built once on the first call and then
    // shared by every later call instead of being rebuilt each time.
    static const RecordReader<VornConfig> reader = vorn_config_reader();
    return json::read_text(text, reader);
}

}
