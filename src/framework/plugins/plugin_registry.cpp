/*
 * Keeps plugins in the application core's list and reaches them only on the main thread. Lookups
 * match names by a linear scan. Registration rejects a duplicate name, runs the new plugin's setup
 * and then appends it.
 */
#include "framework/plugins/plugin_registry.h"

#include "framework/app_core.h"
#include "framework/main_thread.h"

namespace vorn::kiln {

namespace {
// Gives the first plugin whose name matches, or null.
Plugin* find_on_main(AppCore& core, const std::string& name) {
    for (auto& plugin : core.plugins)
        if (plugin->name() == name) return plugin.get();
    return nullptr;
}
}

Plugin* find_plugin(const App& app, const std::string& name) {
    auto core = app.core();
    // Off the main thread this gives null without reading the list.
    return is_main_thread() ? find_on_main(*core, name) : nullptr;
}

Status add_plugin(const App& app, std::unique_ptr<Plugin> plugin) {
    auto core = app.core();
    return on_main_thread_only<Status>("Adding a plugin", [&]() -> Status {
        // The duplicate check comes before setup, so a rejected plugin never sets up.
        if (find_on_main(*core, plugin->name())) return Err{"the plugin " + plugin->name() + " is already registered"};
        // Setup runs before the plugin is added, so the plugin cannot find itself by name during
        // its own setup.
        plugin->setup(app);
        core->plugins.push_back(std::move(plugin));
        return success();
    });
}

}
