/*
 * Turns a capability's permission identifiers into two sets of call identifiers. Each identifier
 * is split into manifest key and permission name, the manifest is looked up, and the named
 * permission, or each member of the default set, is merged into the allow and deny sets. The first
 * unknown key or name stops the whole resolution with an error.
 */
#include "framework/acl/resolve.h"

namespace vorn::kiln {

namespace {

struct PermissionId {
    std::string_view manifest;
    std::string_view name;
};

PermissionId split(std::string_view id) {
    // The last colon splits, so "core:window:allow-close" goes to manifest "core:window" and name
    // "allow-close", while "allow-save", with no colon, goes to the program's own manifest.
    auto colon = id.rfind(':');
    if (colon == std::string_view::npos) return {kAppManifestKey, id};
    return {id.substr(0, colon), id.substr(colon + 1)};
}

void add(CommandSets& sets, const Permission& permission) {
    sets.allow.insert(permission.allow.begin(), permission.allow.end());
    sets.deny.insert(permission.deny.begin(), permission.deny.end());
}

Status add_named(CommandSets& sets, const Manifest& manifest, std::string_view name, std::string_view id) {
    // A manifest without a default set falls through and looks "default" up as an ordinary
    // permission name.
    if (name == "default" && manifest.default_set) {
        for (const auto& member : *manifest.default_set) {
            const Permission* permission = manifest.find(member);
            if (!permission) return Err{"Permission " + manifest.key + ":" + member + " not found"};
            add(sets, *permission);
        }
        return success();
    }
    const Permission* permission = manifest.find(name);
    if (!permission) return Err{"Permission " + std::string(id) + " not found"};
    add(sets, *permission);
    return success();
}

}

Result<CommandSets> resolve_permissions(const Manifests& manifests, const std::vector<std::string>& permission_ids) {
    CommandSets sets;
    for (const auto& id : permission_ids) {
        auto [key, name] = split(id);
        auto manifest = manifests.find(key);
        if (manifest == manifests.end()) return Err{"Permission " + id + " not found"};
        if (auto added = add_named(sets, manifest->second, name, id); !added) return Err{added.error()};
    }
    return sets;
}

}
