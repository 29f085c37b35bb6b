#pragma once
#include <memory>
#include <string>

#include "framework/plugin.h"
#include "framework/plugins/uri_launcher.h"

namespace vorn::kiln {

struct ShellOptions {
    UriLauncher launcher = launch_default_for_uri;
};

// "shell": the command "open" {path, with} opens an address in the default application.
std::unique_ptr<Plugin> make_shell_plugin(ShellOptions options = {});

// The default scope: http and https addresses with a host, and mailto: and tel: addresses.
bool shell_may_open(const std::string& path);

}
