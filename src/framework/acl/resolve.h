#pragma once
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/manifest.h"
#include "util/result.h"

namespace vorn::kiln {

// The command identifiers a list of permissions allows and denies. A denied command stays
// refused whatever allows it.
struct CommandSets {
    std::set<std::string, std::less<>> allow;
    std::set<std::string, std::less<>> deny;

    bool allows(std::string_view command) const { return allow.contains(command) && !deny.contains(command); }
};

// Resolves permission identifiers: "<manifest key>:<name>" (the key is everything before the
// last ":"), a bare name for the program's own manifest, and "<key>:default" for a manifest's
// default set. Fails with "Permission <id> not found" for anything the manifests do not hold.
Result<CommandSets> resolve_permissions(const Manifests& manifests, const std::vector<std::string>& permission_ids);

}
