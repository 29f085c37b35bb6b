#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/extensions/match_pattern.h"
#include "util/result.h"

// What the controller reads from an extension's manifest (versions 2 and 3).
namespace vorn::platform::extensions {

struct ContentScript {
    enum class RunAt { DocumentStart, DocumentEnd, DocumentIdle };
    std::vector<MatchPattern> matches;
    std::vector<MatchPattern> exclude_matches;
    // Globs over the whole address ("*" any run, "?" one character), applied after the patterns.
    std::vector<std::string> include_globs;
    std::vector<std::string> exclude_globs;
    std::vector<std::string> js;  // paths inside the extension
    std::vector<std::string> css;
    RunAt run_at = RunAt::DocumentIdle;
    bool all_frames = false;

    // Whether the engine's allow and block lists alone cannot decide (ports or globs).
    bool needs_guard() const;
};

struct Background {
    std::optional<std::string> page;   // an HTML page of the extension
    std::vector<std::string> scripts;  // background scripts or the service-worker script
    bool module = false;
};

// Files web pages may load, and which pages may.
struct WebAccessible {
    std::vector<std::string> resources;  // globs of paths inside the extension, no leading "/"
    // Patterns of the pages' origins (any path); absent for a version 2 entry, which every page may
    // load. An entry with no patterns serves no page.
    std::optional<std::vector<MatchPattern>> matches;

    // Whether a page of `origin` ("scheme://host[:port]", or none when unknown) may load `path`.
    bool serves(const std::string& path, const std::optional<std::string>& origin) const;
};

struct Manifest {
    int version = 0;
    nlohmann::json raw;
    std::optional<std::string> default_locale;
    std::vector<ContentScript> content_scripts;
    std::optional<Background> background;
    std::vector<std::string> permissions;  // API permissions
    std::vector<std::string> optional_permissions;
    std::vector<MatchPattern> host_permissions;  // host patterns, also those listed under "permissions" in version 2
    std::vector<MatchPattern> optional_host_permissions;
    std::optional<std::string> options_page;  // no leading "/"
    std::vector<WebAccessible> web_accessible;
    // Permission entries the host cannot use, each with the reason; the extension loads without them.
    std::vector<std::string> skipped;
};

// Every value is type-checked: a wrong type is an error naming the field.
Result<Manifest> parse_manifest(const nlohmann::json& value);

// "*" any run of characters, "?" exactly one, everything else literal.
bool glob_matches(std::string_view glob, std::string_view text);

}
