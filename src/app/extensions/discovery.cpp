/*
 * Finds unpacked extensions as subfolders holding a regular manifest.json and turns each into an
 * Installed record: the folder id, a display name and an optional popup or options page. Manifests
 * and message catalogs go through the platform's reader for files inside the extension folder; an
 * unreadable or malformed part falls back to the id for the name or to no page, and a folder whose
 * manifest fails to read is left out.
 */
#include "app/extensions/discovery.h"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/extensions/extension_files.h"
#include "util/gobject_ptr.h"
#include "util/json/tree.h"

namespace vorn::extensions {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Read like every other extension file: regular, bounded, inside the folder.
std::optional<json> read_json(const fs::path& folder, const std::string& path) {
    auto text = platform::extensions::read_inside(folder.string(), path);
    if (!text) return std::nullopt;
    auto value = vorn::json::parse_tree(*text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

bool equals_ignoring_ascii_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Strips the "__MSG_" prefix and "__" suffix: "__MSG_appName__" gives "appName"; a name lacking
// either gives nothing, so it is shown literally.
std::optional<std::string> message_key(const std::string& name) {
    constexpr std::string_view prefix = "__MSG_", suffix = "__";
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string rest = name.substr(prefix.size());
    if (!rest.ends_with(suffix)) return std::nullopt;
    return rest.substr(0, rest.size() - suffix.size());
}

// The first catalog entry whose key matches, ignoring ASCII case, decides: without a string
// "message" it yields the id rather than searching further. A missing locale, catalog or entry
// also yields the id.
std::string localized(const fs::path& folder, const json& manifest, const std::string& key, const std::string& id) {
    auto locale = manifest.find("default_locale");
    if (locale == manifest.end() || !locale->is_string()) return id;
    std::string value = locale->get<std::string>();
    // A folder name only: anything else could read outside the extension.
    if (!is_plain_component(value)) return id;
    auto messages = read_json(folder, "_locales/" + value + "/messages.json");
    if (!messages || !messages->is_object()) return id;
    for (const auto& [entry, content] : messages->items()) {
        if (!equals_ignoring_ascii_case(entry, key)) continue;
        if (content.is_object() && content.contains("message") && content["message"].is_string())
            return content["message"].get<std::string>();
        return id;
    }
    return id;
}

std::string display_name(const fs::path& folder, const json& manifest, const std::string& id) {
    if (!manifest.is_object()) return id;
    auto name = manifest.find("name");
    if (name == manifest.end() || !name->is_string()) return id;
    std::string text = name->get<std::string>();
    auto key = message_key(text);
    return key ? localized(folder, manifest, *key, id) : text;
}

std::optional<std::string> page_of(const json& manifest) {
    if (!manifest.is_object()) return std::nullopt;
    // The first of these that holds a string decides, even an empty one.
    const std::pair<const char*, const char*> places[] = {{"action", "default_popup"},
                                                          {"browser_action", "default_popup"},
                                                          {"options_ui", "page"},
                                                          {"options_page", nullptr}};
    for (const auto& [outer, inner] : places) {
        auto it = manifest.find(outer);
        if (it == manifest.end()) continue;
        const json* value = &*it;
        if (inner) {
            if (!value->is_object()) continue;
            auto nested = value->find(inner);
            if (nested == value->end()) continue;
            value = &*nested;
        }
        if (!value->is_string()) continue;
        std::string page = value->get<std::string>();
        // Leading slashes are removed, so "/popup.html" becomes "popup.html"; a value of only
        // slashes ends the search with no page.
        page.erase(0, page.find_first_not_of('/'));
        if (page.empty()) return std::nullopt;
        return page;
    }
    return std::nullopt;
}

}

bool is_plain_component(const std::string& value) {
    if (value.empty() || value == "." || value == "..") return false;
    // The length 3 keeps the NUL in the set; a plain literal would end at it.
    return value.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::vector<std::string> unpacked(const std::string& folder) {
    std::vector<fs::path> kept;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return {};
    // A failed step ends the listing with the folders found so far; a folder that cannot be opened
    // gives an empty list.
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code ignored;
        if (fs::is_regular_file(it->path() / "manifest.json", ignored)) kept.push_back(it->path());
    }
    // Sorting by path makes the order, and so the menu order and host labels, independent of
    // directory order.
    std::stable_sort(kept.begin(), kept.end());
    std::vector<std::string> paths;
    for (const auto& path : kept) paths.push_back(path.string());
    return paths;
}

std::vector<Installed> installed(const std::string& folder) {
    std::vector<Installed> found;
    for (const auto& path : unpacked(folder)) {
        fs::path extension(path);
        // Skips a path without a final name; the id comes from the platform's folder_id, not from
        // the manifest.
        if (extension.filename().empty()) continue;
        std::string id = platform::extensions::folder_id(path);
        auto manifest = read_json(extension, "manifest.json");
        if (!manifest) continue;
        found.push_back({id, display_name(extension, *manifest, id), page_of(*manifest)});
    }
    return found;
}

}
