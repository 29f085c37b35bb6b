/*
 * Routes a menu item's id to its action. handle_menu_event handles the ids that need no window
 * itself: extension settings, a new window and help. For the rest it picks a target window, the
 * first active GTK window or else the main window, and window_command runs the id against it.
 * Clipboard, data clearing, restart and extension pages are reached only through MenuServices
 * slots. Each slot is checked before use, so an empty slot makes its item do nothing;
 * real_menu_services fills the slots with the platform versions. Ids that match nothing are
 * ignored.
 */
#include "app/menu/menu_events.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/common/page_url.h"
#include "app/common/window_labels.h"
#include "app/extensions/pages.h"
#include "app/menu/menu_ids.h"
#include "app/navigation/history.h"
#include "app/window/windows.h"
#include "framework/plugins/opener.h"
#include "platform/clipboard.h"
#include "platform/restart.h"

namespace vorn::menu {

namespace {

using namespace ids;

bool focused(const kiln::Window& window) {
    auto* native = window.gtk_window();
    // A window without a GTK window yet counts as not focused.
    return native && gtk_window_is_active(native);
}

void copy_url(const kiln::Window& window, const MenuServices& services) {
    auto url = common::page_url(window);
    if (!url || !services.copy_text) return;
    services.copy_text(*url);
}

void clear_cache_restart(const kiln::Window& window, const MenuServices& services) {
    auto* view = window.webview();
    if (!view || !services.clear_website_data) return;
    auto restart = services.restart;
    // `restart` is copied into the closure so it stays valid after `services` is gone; the restart
    // happens only when clearing succeeded.
    services.clear_website_data(view, [restart](bool cleared) {
        if (cleared && restart) restart();
    });
}

void toggle_always_on_top(const kiln::Window& window) {
    auto on_top = window.is_always_on_top();
    (void)window.set_always_on_top(!(on_top && *on_top));
}

// Page functions of the behaviour and find scripts, by item.
const char* page_call(const std::string& id) {
    // Each entry pairs an item id with script text for eval; an id not in the table gives nullptr.
    static const std::pair<const char*, const char*> calls[] = {
        {kZoomIn, "zoomIn()"},
        {kZoomOut, "zoomOut()"},
        {kZoomReset, "setZoom('100%')"},
        {kPasteAndMatchStyle, "triggerPasteAsPlainText()"},
        {kFind, "window.vornFind?.open()"},
        {kFindNext, "window.vornFind?.next()"},
        {kFindPrevious, "window.vornFind?.previous()"},
    };
    for (const auto& [item, call] : calls)
        if (id == item) return call;
    return nullptr;
}

void window_command(const kiln::Window& window, const std::string& id, const MenuServices& services) {
    if (id == kReload) return navigation::reload_webview(window);
    if (id == kToggleDevtools) return;
    // id == kGoBack is true for Back and false for Forward.
    if (id == kGoBack || id == kGoForward) return navigation::history_step(window, id == kGoBack);
    if (id == kGoHome) return navigation::go_home(window);
    if (id == kCopyUrl) return copy_url(window, services);
    if (const char* call = page_call(id)) {
        (void)window.eval(call);
        return;
    }
    if (id == kClearCacheRestart) return clear_cache_restart(window, services);
    if (id == kAlwaysOnTop) return toggle_always_on_top(window);
}

}

std::optional<kiln::Window> main_window_entry(const kiln::App& app) {
    return app.get_window(common::window_label::main);
}

std::optional<kiln::Window> target_window(const kiln::App& app) {
    // The first active window in app.windows() order wins; with none active, the main window is
    // used, and it may be absent as well.
    for (const auto& window : app.windows())
        if (focused(window)) return window;
    return main_window_entry(app);
}

void handle_menu_event(const kiln::App& app, const std::string& id, const MenuServices& services) {
    // The prefix is cut off, so the prefix followed by "abc" passes "abc" as the extension id.
    if (id.starts_with(kExtensionSettingsPrefix)) {
        if (services.open_extension_settings)
            services.open_extension_settings(app, id.substr(std::string_view(kExtensionSettingsPrefix).size()));
        return;
    }
    // New Window and Help need no target window, so they are handled before target_window is
    // asked.
    if (id == kNewWindow) return window::open_additional_window_safe(app);
    if (id == kHelp) {
        (void)kiln::open_url(app, kProjectAddress);
        return;
    }
    auto window = target_window(app);
    // With no focused window and no main window, the id is dropped.
    if (!window) return;
    window_command(*window, id, services);
}

MenuServices real_menu_services() {
    MenuServices services;
    services.clear_website_data = [](WebKitWebView* view, std::function<void(bool)> done) {
        auto* manager = webkit_web_view_get_website_data_manager(view);
        // The callback moves to the heap so it outlives this lambda until the asynchronous clear
        // finishes; the finish lambda deletes it.
        auto* pending = new std::function<void(bool)>(std::move(done));
        webkit_website_data_manager_clear(
            manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(bool)>> done(static_cast<std::function<void(bool)>*>(data));
                // No GError is asked for, so only the success flag reaches `done`.
                bool cleared = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                                        nullptr);
                (*done)(cleared);
            },
            pending);
    };
    // The result of restart_process is ignored.
    services.restart = [] { (void)platform::restart_process(); };
    services.copy_text = platform::copy_to_clipboard;
    services.open_extension_settings = [](const kiln::App&, const std::string& id) {
        extensions::open_extension_page(id);
    };
    return services;
}

}
