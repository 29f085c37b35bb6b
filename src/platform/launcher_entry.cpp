/*
 * Maps a dock badge label to a launcher-entry count and broadcasts it as a session-bus signal.
 * launcher_count_for turns a label of digits into a visible count. launcher_app_uri and
 * object_path_for name the application, and emit_launcher_count sends the Update signal. DockTile
 * keeps the last label for the process and emits it again on each change.
 */
#include "platform/launcher_entry.h"

#include <gio/gio.h>

#include "util/gobject_ptr.h"

namespace vorn::platform {

namespace {
constexpr const char* interface_name = "com.canonical.Unity.LauncherEntry";

bool all_digits(const std::string& text) {
    // At most 18 digits keeps the value below the int64 maximum of about 9.2e18, so stoll later
    // cannot go out of range; "007" passes and shows 7, and "-3" or "" show nothing.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string object_path_for(const std::string& app_uri) {
    // The path comes from the URI's hash, so the same application always gets the same path; the
    // hash is an unsigned number, so its decimal digits are valid path characters.
    return "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(app_uri.c_str()));
}
}

LauncherCount launcher_count_for(const std::optional<std::string>& label) {
    // An empty LauncherCount is count 0 with visible false, which hides the badge.
    if (!label || !all_digits(*label)) return {};
    return {std::stoll(*label), true};
}

std::string launcher_app_uri(const std::string& identifier) { return "application://" + identifier + ".desktop"; }

Status emit_launcher_count(const std::string& app_uri, const LauncherCount& count) {
    GErrorSlot error;
    auto bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return Err{std::string(error.message())};
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count.visible));
    // The floating variant built here is consumed by the emit call, and the builder's contents go
    // into it.
    GVariant* parameters = g_variant_new("(sa{sv})", app_uri.c_str(), &properties);
    if (!g_dbus_connection_emit_signal(bus.get(), nullptr, object_path_for(app_uri).c_str(), interface_name, "Update",
                                       parameters, error.out()))
        return Err{std::string(error.message())};
    return success();
}

DockTile& DockTile::instance() {
    static DockTile tile;
    return tile;
}

Status DockTile::set_badge_label(const std::string& app_identifier, std::optional<std::string> label) {
    // The label is stored before the signal is sent, so badge_label reports it even when emitting
    // fails.
    label_ = std::move(label);
    return emit_launcher_count(launcher_app_uri(app_identifier), launcher_count_for(label_));
}

}
