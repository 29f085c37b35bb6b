/*
 * Builds the manifests of the framework's own plugins from one static table of command names, and
 * the program's manifest from a list the caller passes. Each row goes through
 * manifest_for_commands, which gives every command an allow and a deny permission; the row's
 * plugin name decides how the command is called, so key "core:window" with plugin "window" and
 * command "set_title" yields "allow-set-title", which grants "plugin:window|set_title". The
 * program's manifest has no plugin, so its commands are called by their bare names, and it has no
 * default set.
 */
#include "framework/acl/builtin_manifests.h"

#include <optional>

namespace vorn::kiln {

namespace {

using Names = std::vector<std::string_view>;

// One plugin's row: the key capabilities name in permission identifiers, the plugin name that goes
// into each command's call identifier, every command offered, and which of them the default set
// allows.
struct Table {
    std::string_view key;
    std::string_view plugin;
    // Every command listed here gets both an allow and a deny permission, whether or not it is in
    // the default set.
    Names commands;
    // Present but empty, as for "global-shortcut", means "<key>:default" resolves and grants
    // nothing; absent means asking for "default" fails, because every permission name begins with
    // "allow-" or "deny-" and so no permission named "default" exists.
    std::optional<Names> default_commands;
};

// Default sets hold the read-only and harmless commands; anything that changes a window,
// spawns a process or reaches the network must be named on its own.
const std::vector<Table>& tables() {
    // Built on the first call and kept for the life of the program; the string views point at
    // string literals, so they stay valid. Each default entry must also appear in its row's
    // commands, since the default set is resolved by permission name and a missing name fails
    // resolution.
    static const std::vector<Table> all = {
        {"core:app",
         "app",
         {"version", "name", "identifier", "app_show", "app_hide", "default_window_icon", "set_app_theme"},
         Names{"version", "name", "identifier"}},
        {"core:event",
         "event",
         {"listen", "unlisten", "emit", "emit_to"},
         Names{"listen", "unlisten", "emit", "emit_to"}},
        {"core:image",
         "image",
         {"new", "from_bytes", "from_path", "rgba", "size"},
         Names{"new", "from_bytes", "from_path", "rgba", "size"}},
        {"core:menu",
         "menu",
         {"new", "append", "prepend", "insert", "remove", "items", "get", "popup", "set_as_app_menu",
          "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked",
          "set_checked"},
         Names{"items", "get", "text", "is_enabled", "is_checked"}},
        {"core:path",
         "path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         Names{"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}},
        {"core:resources", "resources", {"close"}, Names{"close"}},
        {"core:tray",
         "tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_icon_as_template"},
         Names{"get_by_id"}},
        {"core:webview",
         "webview",
         {"create_webview", "create_webview_window", "get_all_webviews", "webview_position", "webview_size",
          "webview_close", "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_zoom",
          "set_webview_background_color", "clear_all_browsing_data", "webview_hide", "webview_show", "print",
          "internal_toggle_devtools"},
         Names{"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"core:window",
         "window",
         {"create",
          "get_all_windows",
          "title",
          "theme",
          "scale_factor",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "is_fullscreen",
          "is_minimized",
          "is_maximized",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_visible",
          "current_monitor",
          "primary_monitor",
          "available_monitors",
          "center",
          "request_user_attention",
          "set_resizable",
          "set_title",
          "maximize",
          "unmaximize",
          "toggle_maximize",
          "internal_toggle_maximize",
          "minimize",
          "unminimize",
          "show",
          "hide",
          "close",
          "destroy",
          "set_decorations",
          "set_always_on_top",
          "set_size",
          "set_min_size",
          "set_max_size",
          "set_position",
          "set_fullscreen",
          "set_focus",
          "set_icon",
          "set_skip_taskbar",
          "set_cursor_visible",
          "set_cursor_position",
          "set_background_color",
          "set_theme",
          "start_dragging",
          "start_resize_dragging",
          "set_badge_count",
          "set_badge_label"},
         Names{"get_all_windows", "title", "theme", "scale_factor", "inner_position", "outer_position", "inner_size",
               "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
               "is_resizable", "is_visible", "current_monitor", "primary_monitor", "available_monitors",
               "internal_toggle_maximize"}},
        {"global-shortcut",
         "global-shortcut",
         {"register", "register_all", "unregister", "unregister_all", "is_registered"},
         Names{}},
        {"http",
         "http",
         {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"},
         Names{"fetch", "fetch_cancel", "fetch_send", "fetch_read_body"}},
        {"notification",
         "notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "remove_listener", "request_permission", "show"},
         Names{"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
               "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
               "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
        {"oauth", "oauth", {"start", "cancel"}, Names{"start", "cancel"}},
        {"opener", "opener", {"open_url", "open_path", "reveal_item_in_dir"}, Names{"open_url", "reveal_item_in_dir"}},
        {"shell", "shell", {"execute", "spawn", "stdin_write", "kill", "open"}, Names{"open"}},
        {"window-state",
         "window-state",
         {"save_window_state", "restore_state", "filename"},
         Names{"save_window_state", "restore_state", "filename"}},
    };
    return all;
}

}

// Returns a fresh map on each call, so the caller owns it and may change it without touching the
// table.
Manifests framework_manifests() {
    Manifests manifests;
    for (const auto& table : tables()) {
        // Keys are copied into owned strings; if two rows shared a key, emplace would keep the
        // first row's manifest and drop the second.
        manifests.emplace(std::string(table.key), manifest_for_commands(std::string(table.key), table.plugin,
                                                                        table.commands, table.default_commands));
    }
    return manifests;
}

Manifest app_manifest(const std::vector<std::string_view>& commands) {
    // The empty plugin makes each permission grant the bare command name, so "save" is checked as
    // "save"; with no default set, a request for "default" here fails as not found.
    return manifest_for_commands(std::string(kAppManifestKey), "", commands, std::nullopt);
}

}
