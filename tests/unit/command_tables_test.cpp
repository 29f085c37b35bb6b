// Every command a page can reach has a permission in some manifest: the bridge refuses a name
// that no capability grants, so a command added to a table and forgotten in the manifests would
// be dead, and one listed nowhere could never be granted or denied on purpose.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/invoke/dispatcher.h"
#include "framework/acl/manifest.h"
#include "framework/context/context.h"
#include "framework/core_plugins.h"
#include "framework/plugins/commandless.h"
#include "framework/plugins/global_shortcut.h"
#include "framework/plugins/notification.h"
#include "framework/plugins/opener.h"
#include "framework/plugins/shell.h"
#include "framework/plugins/single_instance.h"
#include "framework/plugins/window_state.h"

using namespace vorn;
using namespace vorn::kiln;

namespace {

// Every command identifier some permission of some manifest allows or denies.
std::set<std::string> listed(const Manifests& manifests) {
    std::set<std::string> names;
    for (const auto& [key, manifest] : manifests)
        for (const auto& permission : manifest.permissions) {
            names.insert(permission.allow.begin(), permission.allow.end());
            names.insert(permission.deny.begin(), permission.deny.end());
        }
    return names;
}

std::vector<std::unique_ptr<Plugin>> every_plugin() {
    auto plugins = make_core_plugins();
    plugins.push_back(make_oauth_plugin());
    plugins.push_back(make_http_plugin());
    plugins.push_back(make_shell_plugin());
    plugins.push_back(make_notification_plugin());
    plugins.push_back(make_opener_plugin());
    plugins.push_back(make_window_state_plugin());
    plugins.push_back(make_global_shortcut_plugin([](App, const std::string&, bool) {}));
    plugins.push_back(make_single_instance_plugin([](App) {}));
    return plugins;
}

// Every identifier a page can call: the application's own by bare name, a plugin's by
// "plugin:<name>|<command>".
std::vector<std::string> callable() {
    std::vector<std::string> names;
    for (auto name : invoke::command_names()) names.emplace_back(name);
    for (const auto& plugin : every_plugin())
        for (const auto& command : plugin->commands()) names.push_back(plugin_command(plugin->name(), command));
    return names;
}

}

TEST(CommandTables, EveryCommandOfEveryTableIsListedInAManifest) {
    auto context = generate_context();
    ASSERT_TRUE(context.ok()) << context.error();
    auto known = listed(*context->manifests);
    auto names = callable();
    // The tables are really walked: the program's thirteen, the window, web view, path, shell
    // and notification commands.
    EXPECT_GE(names.size(), 13u + 2u + 8u + 1u + 17u);
    std::vector<std::string> unlisted;
    for (const auto& name : names)
        if (!known.contains(name)) unlisted.push_back(name);
    EXPECT_EQ(unlisted, std::vector<std::string>{}) << "commands no manifest lists";
}
