// What the embedded capability's permissions grant, resolved through the real manifests.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/acl/builtin_manifests.h"
#include "framework/acl/resolve.h"
#include "framework/context/context.h"

using namespace vorn::kiln;

namespace {

// Builds the Context on the first call only, through a function-local static initialised by the
// lambda, so every test shares one generated context; if generation fails, EXPECT_TRUE records the
// failure together with the generator's error text.
const Context& context() {
    static const Context built = [] {
        auto made = generate_context();
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
        return std::move(made).value();
    }();
    return built;
}

// Copies a set with a transparent comparator into a plain std::set<std::string>, because EXPECT_EQ
// needs both sides to have the same type as expected_grant().
std::set<std::string> strings(const std::set<std::string, std::less<>>& from) { return {from.begin(), from.end()}; }

// For example, prefixed("plugin:path|", {"join"}) gives {"plugin:path|join"}, which is the form
// plugin commands take in the grant.
std::set<std::string> prefixed(const std::string& prefix, std::initializer_list<const char*> names) {
    std::set<std::string> out;
    for (auto name : names) out.insert(prefix + name);
    return out;
}

// Counts add up to the 50 checked in the first test: 16 listed directly, 9 window, 17 notification
// and 8 path commands.
std::set<std::string> expected_grant() {
    std::set<std::string> out = {
        "download_file",        "send_notification",   "close_notification",
        "increment_dock_badge", "set_dock_badge",      "set_dock_badge_label",
        "clear_dock_badge",     "update_theme_mode",   "set_zoom",
        "webview_navigate",     "set_title_bar_color", "quit_app",
        "reveal_download",      "plugin:shell|open",   "plugin:webview|internal_toggle_devtools",
        "plugin:webview|print"};
    // merge moves only names not already in out; a name listed twice would stay behind in the
    // temporary, and the count would fall below 50.
    out.merge(prefixed("plugin:window|", {"theme", "start_dragging", "toggle_maximize", "is_fullscreen",
                                          "set_fullscreen", "set_resizable", "maximize", "minimize", "close"}));
    out.merge(
        prefixed("plugin:notification|", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                          "get_active", "get_pending", "is_permission_granted", "list_channels",
                                          "notify", "permission_state", "register_action_types", "register_listener",
                                          "remove_active", "remove_listener", "request_permission", "show"}));
    out.merge(prefixed("plugin:path|", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                                        "resolve_directory"}));
    return out;
}

}

TEST(AclResolution, EmbeddedCapabilityGrantsExactlyTheListedCommands) {
    ASSERT_EQ(context().capabilities.size(), 1u);
    const auto& capability = context().capabilities.front();
    EXPECT_EQ(capability.identifier, "vorn-capability");
    EXPECT_TRUE(capability.local);
    EXPECT_TRUE(capability.remote_urls.empty());
    auto granted = strings(capability.commands.allow);
    // Checking the size apart from the equality makes a count mismatch visible at once, even when
    // the differing names are long to read.
    EXPECT_EQ(granted.size(), 50u);
    EXPECT_EQ(granted, expected_grant());
    EXPECT_TRUE(capability.commands.deny.empty());
}

TEST(AclResolution, NothingOutsideTheGrantIsReachable) {
    const auto& commands = context().capabilities.front().commands;
    // The last three names are near misses of granted ones, with a trailing space, a hyphen and a
    // capital letter, so allows() is shown to match exact strings with no trimming, case folding
    // or separator mapping.
    for (const char* refused :
         {"plugin:window|set_title", "plugin:window|create", "plugin:event|listen", "plugin:event|emit",
          "plugin:menu|new", "plugin:tray|new", "plugin:app|version", "plugin:image|new", "plugin:opener|open_url",
          "plugin:opener|reveal_item_in_dir", "plugin:window-state|save_window_state", "plugin:http|fetch",
          "plugin:oauth|start", "plugin:global-shortcut|register", "plugin:shell|execute",
          "plugin:webview|create_webview", "plugin:shell|open ", "download-file", "Download_file"})
        EXPECT_FALSE(commands.allows(refused)) << refused;
}

// 26 permissions are one allow and one deny for each of the thirteen bare-named commands in
// expected_grant, as the pair for set_dock_badge_label shows.
TEST(AclResolution, ProgramManifestHasAllowAndDenyPerCommandAndNoDefault) {
    const auto& app = context().manifests->at(std::string(kAppManifestKey));
    EXPECT_FALSE(app.default_set.has_value());
    EXPECT_EQ(app.permissions.size(), 26u);
    const Permission* allow = app.find("allow-set-dock-badge-label");
    ASSERT_NE(allow, nullptr);
    EXPECT_EQ(allow->allow, std::vector<std::string>{"set_dock_badge_label"});
    EXPECT_TRUE(allow->deny.empty());
    const Permission* deny = app.find("deny-set-dock-badge-label");
    ASSERT_NE(deny, nullptr);
    EXPECT_EQ(deny->deny, std::vector<std::string>{"set_dock_badge_label"});
    EXPECT_TRUE(deny->allow.empty());

    // With no default_set, asking for "default" fails with this exact message and does not resolve
    // to an empty set.
    auto without_default = resolve_permissions(*context().manifests, {"default"});
    ASSERT_FALSE(without_default.ok());
    EXPECT_EQ(without_default.error(), "Permission default not found");
}

TEST(AclResolution, EveryKnownManifestIsPresent) {
    // The keys mix the app manifest key, "core:"-prefixed core plugins and plain plugin names;
    // contains() takes a string_view here.
    for (const char* key : {"__app-acl__", "core:app", "core:event", "core:image", "core:menu", "core:path",
                            "core:resources", "core:tray", "core:webview", "core:window", "global-shortcut", "http",
                            "notification", "oauth", "opener", "shell", "window-state"})
        EXPECT_TRUE(context().manifests->contains(std::string_view(key))) << key;
}

TEST(AclResolution, UnknownPermissionsAreErrors) {
    struct Case {
        const char* id;
        const char* error;
    };
    // Each id fails with "Permission <id> not found", so the empty id gives two spaces; the cases
    // cover an unknown app permission, an unknown permission in a known manifest, an unknown
    // manifest and a bare "core:default".
    for (auto [id, error] : std::initializer_list<Case>{
             {"allow-no-such-command", "Permission allow-no-such-command not found"},
             {"core:window:allow-fly", "Permission core:window:allow-fly not found"},
             {"nothing:default", "Permission nothing:default not found"},
             {"core:default", "Permission core:default not found"},
             {"", "Permission  not found"},
         }) {
        auto resolved = resolve_permissions(*context().manifests, {id});
        ASSERT_FALSE(resolved.ok()) << id;
        EXPECT_EQ(resolved.error(), error);
    }
}

// core:path:default still grants dirname while the later deny-join takes join away, and
// deny-set-zoom cancels allow-set-zoom, while allow-quit-app is untouched.
TEST(AclResolution, DenyPermissionBeatsAllowInTheSameList) {
    auto sets = resolve_permissions(*context().manifests, {"core:path:default", "core:path:deny-join", "allow-set-zoom",
                                                           "deny-set-zoom", "allow-quit-app"});
    ASSERT_TRUE(sets.ok()) << sets.error();
    EXPECT_FALSE(sets->allows("plugin:path|join"));
    EXPECT_TRUE(sets->allows("plugin:path|dirname"));
    EXPECT_FALSE(sets->allows("set_zoom"));
    EXPECT_TRUE(sets->allows("quit_app"));
}

// Command names map to permission names by turning underscores into hyphens and adding allow- or
// deny-, and plugin commands read "plugin:<name>|<command>".
TEST(AclResolution, PermissionNamesFollowTheCommandNames) {
    EXPECT_EQ(allow_permission_name("set_dock_badge_label"), "allow-set-dock-badge-label");
    EXPECT_EQ(deny_permission_name("webview_navigate"), "deny-webview-navigate");
    EXPECT_EQ(plugin_command("window-state", "filename"), "plugin:window-state|filename");
}
