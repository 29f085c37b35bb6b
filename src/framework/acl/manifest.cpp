/*
 * Builds manifests giving each command one allow and one deny permission, using the fixed
 * spellings that permission resolution later looks up by name.
 */
#include "framework/acl/manifest.h"

#include <algorithm>

namespace vorn::kiln {

namespace {

std::string dashed(std::string_view command) {
    std::string text(command);
    // Permission names use dashes while call identifiers keep underscores: "open_url" is named
    // "allow-open-url" but still called as "open_url".
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

}

const Permission* Manifest::find(std::string_view name) const {
    // Linear scan returning the first match; the pointer stays valid only while the permission
    // list is not changed.
    for (const auto& permission : permissions)
        if (permission.name == name) return &permission;
    return nullptr;
}

std::string allow_permission_name(std::string_view command) { return "allow-" + dashed(command); }

std::string deny_permission_name(std::string_view command) { return "deny-" + dashed(command); }

std::string plugin_command(std::string_view plugin, std::string_view command) {
    std::string id = "plugin:";
    id.append(plugin).append("|").append(command);
    return id;
}

Manifest manifest_for_commands(std::string key, std::string_view plugin, const std::vector<std::string_view>& commands,
                               std::optional<std::vector<std::string_view>> default_commands) {
    Manifest manifest{std::move(key), {}, std::nullopt};
    manifest.permissions.reserve(commands.size() * 2);
    for (auto command : commands) {
        std::string id = plugin.empty() ? std::string(command) : plugin_command(plugin, command);
        manifest.permissions.push_back({allow_permission_name(command), {id}, {}});
        manifest.permissions.push_back({deny_permission_name(command), {}, {id}});
    }
    if (default_commands) {
        std::vector<std::string> set;
        // The set holds permission names, not call identifiers, so resolution finds each one again
        // through find; a default command missing from `commands` shows up only as a "not found"
        // error when "default" is resolved.
        for (auto command : *default_commands) set.push_back(allow_permission_name(command));
        manifest.default_set = std::move(set);
    }
    return manifest;
}

}
