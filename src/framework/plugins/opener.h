#pragma once
#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/plugin.h"
#include "framework/plugins/uri_launcher.h"
#include "util/result.h"

namespace vorn::kiln {

struct OpenerOptions {
    UriLauncher launcher = launch_default_for_uri;
};

// "opener": no page commands; the application opens addresses and reveals files through it.
std::unique_ptr<Plugin> make_opener_plugin(OpenerOptions options = {});

// Opens `url` in the default application. Main thread. Fails when the plugin is not registered
// or nothing could open the address.
Status open_url(const App& app, const std::string& url);

// Shows the file in its folder: the file manager with the file selected
// (org.freedesktop.FileManager1.ShowItems), else the folder in the default application.
// `done` runs once on the main thread, with the failure when the file does not exist or
// neither way worked.
void reveal_item(const App& app, const std::string& path, std::function<void(Status)> done);

}
