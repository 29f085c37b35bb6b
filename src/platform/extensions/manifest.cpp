#include "platform/extensions/manifest.h"

namespace vorn::extensions {

using nlohmann::json;

namespace {

std::vector<std::string> strings_at(const json& object, const char* key) {
    std::vector<std::string> values;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return values;
    for (const auto& item : *it)
        if (item.is_string()) values.push_back(item.get<std::string>());
    return values;
}

Result<std::vector<MatchPattern>> patterns(const std::vector<std::string>& texts) {
    std::vector<MatchPattern> parsed;
    for (const auto& text : texts) {
        auto pattern = MatchPattern::parse(text);
        if (!pattern) return Err{pattern.error()};
        parsed.push_back(*pattern);
    }
    return parsed;
}

bool looks_like_pattern(const std::string& text) {
    return text == "<all_urls>" || text.find("://") != std::string::npos;
}

// Version 2 lists host patterns among the API permissions.
Status split_permissions(const json& manifest, const char* key, std::vector<std::string>& names,
                         std::vector<MatchPattern>& hosts) {
    for (const auto& text : strings_at(manifest, key)) {
        if (!looks_like_pattern(text)) {
            names.push_back(text);
            continue;
        }
        auto pattern = MatchPattern::parse(text);
        if (!pattern) return Err{pattern.error()};
        hosts.push_back(*pattern);
    }
    return success();
}

std::string without_leading_slashes(std::string path) {
    path.erase(0, path.find_first_not_of('/'));
    return path;
}

Result<ContentScript> content_script(const json& entry) {
    if (!entry.is_object()) return Err{std::string("A content script entry is not an object")};
    ContentScript script;
    auto matches = patterns(strings_at(entry, "matches"));
    if (!matches) return Err{matches.error()};
    if (matches->empty()) return Err{std::string("A content script entry has no \"matches\"")};
    script.matches = *matches;
    auto excluded = patterns(strings_at(entry, "exclude_matches"));
    if (!excluded) return Err{excluded.error()};
    script.exclude_matches = *excluded;
    script.js = strings_at(entry, "js");
    script.css = strings_at(entry, "css");
    std::string run_at = entry.value("run_at", std::string("document_idle"));
    if (run_at == "document_start") script.run_at = ContentScript::RunAt::DocumentStart;
    else if (run_at == "document_end") script.run_at = ContentScript::RunAt::DocumentEnd;
    else if (run_at == "document_idle") script.run_at = ContentScript::RunAt::DocumentIdle;
    else return Err{"Unknown \"run_at\" value \"" + run_at + "\""};
    script.all_frames = entry.value("all_frames", false);
    return script;
}

std::optional<Background> background(const json& manifest) {
    auto it = manifest.find("background");
    if (it == manifest.end() || !it->is_object()) return std::nullopt;
    Background result;
    if (it->contains("page") && (*it)["page"].is_string()) result.page = without_leading_slashes((*it)["page"]);
    result.scripts = strings_at(*it, "scripts");
    if (it->contains("service_worker") && (*it)["service_worker"].is_string())
        result.scripts.push_back((*it)["service_worker"].get<std::string>());
    result.module = it->value("type", std::string()) == "module";
    if (!result.page && result.scripts.empty()) return std::nullopt;
    return result;
}

std::optional<std::string> options_page(const json& manifest) {
    for (const char* pointer : {"/options_ui/page", "/options_page"}) {
        json::json_pointer at(pointer);
        if (manifest.contains(at) && manifest.at(at).is_string()) {
            auto page = without_leading_slashes(manifest.at(at).get<std::string>());
            if (!page.empty()) return page;
        }
    }
    return std::nullopt;
}

}

Result<Manifest> parse_manifest(const json& value) {
    if (!value.is_object()) return Err{std::string("The manifest is not a JSON object")};
    Manifest manifest;
    manifest.raw = value;
    auto version = value.find("manifest_version");
    if (version == value.end() || !version->is_number_integer() || (*version != 2 && *version != 3))
        return Err{std::string("Unsupported \"manifest_version\": only 2 and 3 are supported")};
    manifest.version = version->get<int>();
    if (value.contains("default_locale") && value["default_locale"].is_string())
        manifest.default_locale = value["default_locale"].get<std::string>();
    if (auto scripts = value.find("content_scripts"); scripts != value.end() && scripts->is_array()) {
        for (const auto& entry : *scripts) {
            auto script = content_script(entry);
            if (!script) return Err{script.error()};
            manifest.content_scripts.push_back(*script);
        }
    }
    manifest.background = background(value);
    if (auto split = split_permissions(value, "permissions", manifest.permissions, manifest.host_permissions); !split)
        return Err{split.error()};
    if (auto split = split_permissions(value, "optional_permissions", manifest.optional_permissions,
                                       manifest.optional_host_permissions);
        !split)
        return Err{split.error()};
    for (const auto& [key, into] : {std::pair{"host_permissions", &manifest.host_permissions},
                                    std::pair{"optional_host_permissions", &manifest.optional_host_permissions}}) {
        auto hosts = patterns(strings_at(value, key));
        if (!hosts) return Err{hosts.error()};
        into->insert(into->end(), hosts->begin(), hosts->end());
    }
    manifest.options_page = options_page(value);
    return manifest;
}

}
