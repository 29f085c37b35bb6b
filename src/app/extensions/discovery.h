#pragma once
#include <optional>
#include <string>
#include <vector>

// The unpacked extensions of the extensions folder: a pure function of the file system.
namespace vorn::extensions {

struct Installed {
    std::string id;                   // the folder's own name
    std::string name;                 // display name, localized like a manifest name
    std::optional<std::string> page;  // popup or options page inside the extension, no leading "/"

    bool operator==(const Installed&) const = default;
};

// The entries of `folder` holding a regular "manifest.json", sorted by path.
std::vector<std::string> unpacked(const std::string& folder);

// One record per folder of `unpacked` whose manifest reads and parses.
std::vector<Installed> installed(const std::string& folder);

// True when `value` names exactly one plain entry of a folder ("en", not "../x" or "a/b").
bool is_plain_component(const std::string& value);

}
