/*
 * Turns a window request into a built webview window. It first makes sure the product's data
 * folder exists, then picks the start address: the request's, the remembered last address, or a
 * blank page. The first window entry's settings, the injected scripts and the hooks all go into
 * one kiln::WindowBuilder. Popups (requests carrying new-window features) get an opener, size,
 * position and title hook, but no tabbing and no extensions. Only after a successful build is the
 * extension host attached and install_window_extras run.
 */
#include "app/window/build_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include "app/common/window_labels.h"
#include "app/extensions/host.h"
#include "app/title_bar_color/title_bar_color.h"
#include "app/window/injection.h"
#include "app/window/last_url.h"
#include "app/window/window_extras.h"
#include "app/window/windows.h"
#include "framework/main_thread.h"
#include "util/url.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::window {

namespace {

// The folder is named by the framework identifier when use_config_identity is set, otherwise by
// the product name with "vorn" as the fallback, under the app's data directory. An existing
// directory returns at once; otherwise any error create_directories reports becomes the failure.
Status ensure_product_folder(const kiln::App& app, const config::VornConfig& config,
                             const kiln::FrameworkConfig& framework) {
    auto base = app.data_dir();
    if (!base) return Err{"Failed to resolve config dir: " + base.error()};
    std::string name = config.use_config_identity ? framework.identifier : framework.product_name.value_or("vorn");
    auto folder = std::filesystem::path(*base) / name;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return success();
    std::filesystem::create_directories(folder, error);
    if (error) return Err{"Can't create dir " + folder.string() + ": " + error.message()};
    return success();
}

// Falls back to monitor 0 when no primary is reported; gives none without a display or any
// monitor, which leaves the size unclamped.
std::optional<kiln::Size> primary_work_area() {
    auto* display = gdk_display_get_default();
    auto* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area;
    // GTK reports the work area in logical pixels already.
    gdk_monitor_get_workarea(monitor, &area);
    return kiln::Size{static_cast<double>(area.width), static_cast<double>(area.height)};
}

// Only windows that are not popups, built on the main thread, belong to the extension host.
std::optional<std::function<void(WebKitWebView*)>> extension_configuration(const kiln::App& app,
                                                                           const config::VornConfig& config,
                                                                           bool popup) {
    // Without a configured folder or platform support there is nothing to configure either. The
    // storage root becomes an empty string when the app data folder cannot be resolved, and
    // incognito always comes from the first entry.
    if (!config.extensions_dir || popup || !kiln::is_main_thread() || !extensions::extensions_supported())
        return std::nullopt;
    auto folder = app.app_data_dir();
    std::string storage_root = folder ? *folder + "/web-extensions" : "";
    return extensions::configuration(app, *config.extensions_dir, config.windows.front().incognito, storage_root);
}

// Decides whether the main window's start may wait for the extensions; false when the text does
// not parse.
bool is_http_address(const std::string& text) {
    auto parts = parse_url(text, UrlEscapes::decoded);
    return parts && parts->is_web();
}

// hide_title_bar wins when both flags are set.
kiln::TitleBarStyle title_bar_style(const config::WindowConfig& w) {
    if (w.hide_title_bar) return kiln::TitleBarStyle::Overlay;
    if (w.transparent_title_bar) return kiln::TitleBarStyle::Transparent;
    return kiln::TitleBarStyle::Visible;
}

}

// An unknown area, a non-positive width or a height of 40 or less leaves the wanted size as is;
// otherwise the width is capped by the area and the height by the area less 40. Example: 1200x900
// in a 1366x728 area gives 1200x688; in 1920x1040 it stays 1200x900.
kiln::Size clamp_to_work_area(kiln::Size wanted, std::optional<kiln::Size> work_area) {
    if (!work_area || work_area->width <= 0 || work_area->height <= 40) return wanted;
    return {std::min(wanted.width, work_area->width), std::min(wanted.height, work_area->height - 40)};
}

// Example: min_width 400, min_height 0, width 1200, height 800 gives 400x800; both minimums zero
// or negative give none.
std::optional<kiln::Size> minimum_inner_size(const config::WindowConfig& w) {
    if (w.min_width <= 0 && w.min_height <= 0) return std::nullopt;
    return kiln::Size{w.min_width > 0 ? w.min_width : w.width, w.min_height > 0 ? w.min_height : w.height};
}

Result<kiln::Window> build_window(const kiln::App& app, const config::VornConfig& config,
                                  const kiln::FrameworkConfig& framework, const WindowRequest& request) {
    // The folder is ensured before the entry list is checked, so a config with no windows still
    // creates it.
    if (auto folder = ensure_product_folder(app, config, framework); !folder) return Err{folder.error()};
    if (config.windows.empty()) return Err{std::string("vorn.json must define at least one window configuration")};
    const config::WindowConfig& w = config.windows.front();
    const bool popup = request.features.has_value();
    const bool tabbable = !popup && config.multi_window;
    const bool main = request.label == common::window_label::main;

    // Only the main window restores, and the restored address also feeds the auth target.
    std::optional<std::string> restored;
    if (main && w.should_restore_last_url()) restored = read_last_url(app);
    std::optional<common::AuthTarget> auth = main ? common::auth_target(w, config.basic_auth, restored) : std::nullopt;

    kiln::WebviewUrl start = restored ? kiln::WebviewUrl::external(*restored) : request.url;
    // An auth target always starts from a blank page, overriding both the request and the restored
    // address.
    if (auth) start = kiln::WebviewUrl::external("about:blank");

    // host_active ignores popup and thread, so script selection assumes the host whenever
    // extensions are configured and supported, while only extension_view shapes the web view.
    const bool host_active = config.extensions_dir && extensions::extensions_supported();
    auto extension_view = extension_configuration(app, config, popup);
    std::optional<std::string> pending_start_page;
    // Deferral needs all four: main window, an extension configuration, no auth target and a web
    // start; the real address reaches attach_extension_host as pending_start_page.
    if (main && extension_view && !auth && is_http_address(start.resolve())) {
        // The extensions get their chance to load before the site's first document.
        pending_start_page = start.resolve();
        start = kiln::WebviewUrl::external("about:blank");
    }

    kiln::WindowBuilder builder(app, request.label, start);
    builder.title(w.title.value_or(""))
        .visible(request.visible)
        .user_agent(config.user_agent.current())
        .resizable(w.resizable)
        .maximized(w.maximize);
    // A popup's requested size replaces this one further down.
    auto size = clamp_to_work_area({w.width, w.height}, primary_work_area());
    builder.inner_size(size.width, size.height).always_on_top(w.always_on_top).incognito(w.incognito);
    if (auto minimum = minimum_inner_size(w)) builder.min_inner_size(minimum->width, minimum->height);
    builder.disable_drag_drop_handler().on_new_window(make_new_window_hook(app, config, framework, w.new_window));
    for (auto& script : window_scripts(config, host_active))
        builder.initialization_script(script.source, script.all_frames);
    if (w.enable_wasm) builder.browser_args({"--enable-features=SharedArrayBuffer", "--enable-unsafe-webgpu"});
    builder.title_bar_style(title_bar_style(w)).hidden_title(w.transparent_title_bar && !w.hide_title_bar);
    if (w.transparent_title_bar && !w.hide_title_bar && main) {
        if (auto color = title_bar_color::remembered(app)) builder.title_bar_color(*color);
    }
    if (w.dark_mode) builder.theme(kiln::Theme::Dark);
    if (tabbable) builder.tabbing_identifier(framework.identifier).on_document_title_changed(update_tab_title);
    // A proxy address that does not parse is dropped without a message.
    if (!config.proxy_url.empty() && parse_url(config.proxy_url, UrlEscapes::decoded))
        builder.proxy_url(config.proxy_url);
    if (popup) {
        builder.related_view(request.features->opener).focused(true).on_document_title_changed(update_popup_title);
        if (request.features->size) builder.inner_size(request.features->size->width, request.features->size->height);
        if (request.features->position) builder.position(request.features->position->x, request.features->position->y);
    }
    builder.on_download(native_download_hook(app)).on_navigation([](const std::string&) { return true; });

    if (extension_view) builder.configure_web_view(*extension_view);

    auto window = builder.build();
    if (!window) return window;
    // Runs whenever an extensions folder is configured, including popups that got no extension
    // configuration.
    if (config.extensions_dir) extensions::attach_extension_host(*window, pending_start_page);
    // extra_tab marks tabbable windows other than the main one.
    WindowExtras extras{popup, tabbable, tabbable && !main, w, auth, config.basic_auth};
    install_window_extras(app, *window, extras);
    return window;
}

}
