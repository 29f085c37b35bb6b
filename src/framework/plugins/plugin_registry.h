#pragma once
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/plugin.h"
#include "util/result.h"

namespace vorn::kiln {

// The registered plugin called `name`, or null (also off the main thread, where plugins live).
Plugin* find_plugin(const App& app, const std::string& name);

template <typename T>
T* find_plugin_as(const App& app, const std::string& name) {
    return dynamic_cast<T*>(find_plugin(app, name));
}

// Registers a plugin with the application that is already running and runs its setup. Fails
// when a plugin of that name is registered or off the main thread. Not from inside another
// plugin's callback.
Status add_plugin(const App& app, std::unique_ptr<Plugin> plugin);

}
