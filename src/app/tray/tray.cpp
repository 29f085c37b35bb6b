/*
 * Builds the application's tray item and routes its menu choices and clicks to window actions.
 * set_system_tray builds the menu, calls remove_tray_by_id for "vorn-tray", returns early without
 * a session bus, wires callbacks that capture the app and the shared revealed flag, and stores the
 * created item in the TrayItems record kept in app state under its mutex. Menu choices open a
 * window, hide, show, or save the window state and quit; a primary click toggles the windows.
 */
#include "app/tray/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <memory>
#include <mutex>

#include "app/state/window_state_saver.h"
#include "app/tray/tray_texts.h"
#include "app/tray/window_toggle.h"
#include "app/common/ui_language.h"
#include "app/window/windows.h"
#include "framework/context/icon.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::tray {

namespace {

// The tray items of the running application, by id.
struct TrayItems {
    std::mutex mutex;
    // Items are stored under "tray-" plus next_id, so successive set_system_tray calls add tray-0,
    // then tray-1.
    std::map<std::string, std::unique_ptr<platform::tray::StatusNotifierItem>> items;
    unsigned next_id = 0;
};

std::shared_ptr<TrayItems> tray_items(const kiln::App& app) {
    // Makes sure the record exists before fetching it, so every caller works on the state the
    // application holds.
    app.emplace<TrayItems>();
    return app.try_state<TrayItems>();
}

GObjectPtr<GdkPixbuf> pixbuf_of(const kiln::Icon& icon) {
    // An empty or zero-sized icon gives no picture rather than a pixbuf with no pixels.
    if (icon.rgba.empty() || icon.width == 0 || icon.height == 0) return {};
    // The pixels are the program's read-only data: no copy needed.
    GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    // RGBA with alpha, 8 bits per channel, and a row stride of width times 4 bytes: a
    // 32-pixel-wide icon has 128-byte rows.
    return adopt_gobject(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                   static_cast<int>(icon.width * 4)));
}

// The configured picture when it loads (a load error is not reported), else the
// application's own icon.
GObjectPtr<GdkPixbuf> tray_picture(const std::string& path) {
    if (!path.empty()) {
        auto loaded = adopt_gobject(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
        if (loaded) return loaded;
    }
    auto fallback = pixbuf_of(kiln::app_icon_small());
    if (!fallback) log_line("No tray icon available; tray will build without an icon.");
    return fallback;
}

}

std::vector<platform::tray::TrayMenuEntry> tray_menu(bool multi_window) {
    common::UiLanguage language = common::preferred_chinese_variant();
    // Entries are in menu order; New Window leads only with multi_window set, so the menu has
    // three or four entries.
    std::vector<platform::tray::TrayMenuEntry> entries;
    if (multi_window) entries.push_back({kNewWindowId, kNewWindow.in(language)});
    entries.push_back({kHideId, kHide.in(language)});
    entries.push_back({kShowId, kShow.in(language)});
    entries.push_back({kQuitId, kQuit.in(language)});
    return entries;
}

void remove_tray_by_id(const kiln::App& app, const std::string& id) {
    auto trays = tray_items(app);
    // Declared before the lock guard, so the removed item is destroyed only after the mutex has
    // been released.
    std::unique_ptr<platform::tray::StatusNotifierItem> removed;
    std::lock_guard lock(trays->mutex);
    if (auto found = trays->items.find(id); found != trays->items.end()) {
        removed = std::move(found->second);
        trays->items.erase(found);
    }
}

Status set_system_tray(const kiln::App& app, const state::StartupRevealed& revealed, bool multi_window, bool fullscreen,
                       const std::string& system_tray_path, std::function<void()> on_no_host) {
    platform::tray::TrayItemOptions options;
    options.menu = tray_menu(multi_window);
    remove_tray_by_id(app, "vorn-tray");
    // Without a session bus no tray host can be there either: like a desktop without one.
    if (!platform::tray::session_bus_reachable()) {
        log_line("No session bus; the tray item is not shown.");
        if (on_no_host) on_no_host();
        return success();
    }
    // The wrapper logs its line before running the caller's action; with no callback the option
    // stays unset.
    if (on_no_host) {
        options.on_no_host = [on_no_host = std::move(on_no_host)] {
            log_line("No tray host is running; the window is shown instead of starting in the tray.");
            on_no_host();
        };
    }
    options.id = app.info().identifier;
    options.title = app.info().product_name;
    options.on_menu = [app, revealed, fullscreen](const std::string& id) {
        handle_tray_menu_event(app, id, revealed, fullscreen);
    };
    options.on_activate = [app, revealed](platform::tray::TrayActivation activation) {
        handle_tray_icon_event(app, activation, revealed);
    };
    auto picture = tray_picture(system_tray_path);
    // The options take a raw pointer; picture owns the pixbuf and lives until this function
    // returns, past the create call.
    options.icon = picture.get();
    TRY(item, platform::tray::StatusNotifierItem::create(std::move(options)));
    auto trays = tray_items(app);
    std::lock_guard lock(trays->mutex);
    // The key is built and next_id bumped under the lock, so two concurrent calls cannot take the
    // same key.
    trays->items["tray-" + std::to_string(trays->next_id++)] = std::move(*item);
    return success();
}

void handle_tray_menu_event(const kiln::App& app, const std::string& id, const state::StartupRevealed& revealed,
                            bool fullscreen) {
    if (id == kNewWindowId) return window::open_additional_window_safe(app);
    if (id == kHideId || id == kShowId) {
        // Either choice marks the startup reveal as handled by the user before the windows change.
        revealed->store(true, std::memory_order_release);
        return id == kHideId ? hide_all_windows(app) : show_all_windows(app);
    }
    if (id == kQuitId) {
        (void)state::save_window_state(app, state::quit_state_flags(fullscreen));
        app.exit(0);
    }
}

void handle_tray_icon_event(const kiln::App& app, platform::tray::TrayActivation activation,
                            const state::StartupRevealed& revealed) {
    // Only the left click (the host's Activate) toggles.
    if (activation != platform::tray::TrayActivation::Primary) return;
    // Marked as handled before toggling, the same as the Hide and Show menu entries.
    revealed->store(true, std::memory_order_release);
    toggle_windows(app);
}

}
