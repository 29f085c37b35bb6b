#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/platform_specific.h"
#include "app/config/window_config.h"
#include "util/json/parse_error.h"
#include "util/result.h"

namespace vorn::config {

// The application configuration, read once from the embedded text and never written back.
// A plain value type: copies are deep.
struct VornConfig {
    // Only the first entry configures windows; the reader accepts an empty list.
    std::vector<WindowConfig> windows;
    PlatformSpecific<std::string> user_agent;
    PlatformSpecific<bool> system_tray;
    std::string system_tray_path;
    std::string proxy_url;
    std::string download_dir;
    bool basic_auth = false;
    bool multi_instance = false;
    bool multi_window = false;
    bool launch_at_login = false;
    std::vector<std::string> content_blocking;

    // No key fills these; they are set only by code that builds the record itself.
    std::optional<std::string> user_script;     // replaces the compiled-in user script
    std::optional<std::string> extensions_dir;  // switches the extension host on
    bool use_config_identity = false;           // login item and identity from the framework text

    bool operator==(const VornConfig&) const = default;
};

// Reads the configuration from a JSON text, as an object or as an array in field order. The
// error carries the reader's message with line and column.
Result<VornConfig, json::ParseError> read_vorn_config(std::string_view text);

}
