#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/extensions/match_pattern.h"
#include "util/result.h"

// What the controller reads from an extension's manifest (versions 2 and 3).
namespace vorn::extensions {

struct ContentScript {
    enum class RunAt { DocumentStart, DocumentEnd, DocumentIdle };
    std::vector<MatchPattern> matches;
    std::vector<MatchPattern> exclude_matches;
    std::vector<std::string> js;   // paths inside the extension
    std::vector<std::string> css;
    RunAt run_at = RunAt::DocumentIdle;
    bool all_frames = false;
};

struct Background {
    std::optional<std::string> page;   // an HTML page of the extension
    std::vector<std::string> scripts;  // background scripts or the service-worker script
    bool module = false;
};

struct Manifest {
    int version = 0;
    nlohmann::json raw;
    std::optional<std::string> default_locale;
    std::vector<ContentScript> content_scripts;
    std::optional<Background> background;
    std::vector<std::string> permissions;           // API permissions
    std::vector<std::string> optional_permissions;
    std::vector<MatchPattern> host_permissions;     // host patterns, also those listed under "permissions" in version 2
    std::vector<MatchPattern> optional_host_permissions;
    std::optional<std::string> options_page;        // no leading "/"
};

Result<Manifest> parse_manifest(const nlohmann::json& value);

}
