#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::kiln {

// One named grant of a manifest: the command identifiers it allows or denies.
struct Permission {
    std::string name;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The permissions one plugin (or the program itself) offers, with the set "default" names when
// a capability asks for "<key>:default".
struct Manifest {
    std::string key;
    std::vector<Permission> permissions;
    std::optional<std::vector<std::string>> default_set;

    const Permission* find(std::string_view name) const;
};

// Manifests by key ("__app-acl__", "core:window", "notification", ...).
using Manifests = std::map<std::string, Manifest, std::less<>>;

// The key of the program's own manifest; its permissions are named without a prefix.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// "allow-" or "deny-" and the command with every "_" turned into "-".
std::string allow_permission_name(std::string_view command);
std::string deny_permission_name(std::string_view command);

// How a command of a plugin is called: "plugin:" + plugin + "|" + command. The program's own
// commands are called by their bare name.
std::string plugin_command(std::string_view plugin, std::string_view command);

// A manifest holding an allow and a deny permission for each command, called through `plugin`
// (empty for the program's own commands). `default_commands` lists the commands whose allow
// permission makes up the default set; without it the manifest has no default set.
Manifest manifest_for_commands(std::string key, std::string_view plugin, const std::vector<std::string_view>& commands,
                               std::optional<std::vector<std::string_view>> default_commands);

}
