#pragma once
#include <string_view>
#include <vector>

#include "framework/acl/manifest.h"

namespace vorn::kiln {

// The manifests of the framework's core ("core:window", "core:path", ...) and of its plugins
// (global-shortcut, http, notification, oauth, opener, shell, window-state).
Manifests framework_manifests();

// The program's own manifest: an allow and a deny permission per command and no default set,
// so a command is callable only where a capability names its allow permission.
Manifest app_manifest(const std::vector<std::string_view>& commands);

}
