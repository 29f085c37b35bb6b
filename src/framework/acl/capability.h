#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorn::kiln {

// A grant of permissions to web views, as the capability text states it.
struct Capability {
    std::string identifier;
    std::string description;
    // Covers the application's own pages (the asset scheme).
    bool local = true;
    // Web-view label patterns: a label, or a glob with "*".
    std::vector<std::string> webviews;
    // Address patterns of the remote pages covered (see UrlPattern).
    std::vector<std::string> remote_urls;
    // Permission identifiers, resolved against the manifests.
    std::vector<std::string> permissions;
};

// Reads a capability text: "identifier" (required), "description", "local" (default true),
// "webviews", "remote": {"urls": [...]}, "permissions" (strings); "$schema" and other keys
// are ignored. Fails with the JSON reader's message, or with a text naming the wrong key.
Result<Capability> parse_capability(std::string_view json_text);

}
