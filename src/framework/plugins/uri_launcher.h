#pragma once
#include <functional>
#include <string>

#include "util/result.h"

namespace vorn::kiln {

// Hands an address to another program. Plugins take one so that tests can record the calls.
using UriLauncher = std::function<Status(const std::string& uri)>;

// Opens `uri` in the desktop's default application for its scheme.
Status launch_default_for_uri(const std::string& uri);

}
