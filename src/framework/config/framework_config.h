#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorn::kiln {

struct TrayIconConfig {
    std::string id;
    std::string icon_path;
};

struct SecurityConfig {
    // Extra response headers for the application's pages.
    std::map<std::string, std::string> headers;
    // A content security policy for the application's pages; none when absent.
    std::optional<std::string> csp;
};

struct AppConfig {
    // Puts the framework's customary global (window.__KILN__) into every page.
    bool with_global_kiln = false;
    SecurityConfig security;
    // A tray icon the framework creates on its own at start.
    std::optional<TrayIconConfig> tray_icon;
};

struct BuildConfig {
    std::string frontend_dist;
};

// Packaging values: carried, never acted on at run time.
struct PointConfig {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
struct SizeConfig {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
struct DmgConfig {
    std::optional<std::string> background;
    std::optional<SizeConfig> window_size;
    std::optional<PointConfig> app_position;
    std::optional<PointConfig> application_folder_position;
};
struct MacOsBundleConfig {
    std::optional<std::string> signing_identity;
    bool hardened_runtime = true;
    std::optional<std::string> entitlements;
    std::optional<std::string> info_plist;
    DmgConfig dmg;
};
struct BundleConfig {
    bool active = false;
    std::vector<std::string> targets;
    std::vector<std::string> icon;
    std::vector<std::string> resources;
    MacOsBundleConfig macos;
};

// The framework configuration text (camel-case keys). Only "identifier" is required.
struct FrameworkConfig {
    std::optional<std::string> product_name;
    std::string identifier;
    std::optional<std::string> version;
    std::optional<std::string> main_binary_name;
    AppConfig app;
    BuildConfig build;
    BundleConfig bundle;
};

// The embedded text: "config/framework.json".
inline constexpr std::string_view kFrameworkConfigAsset = "config/framework.json";

// Reads a framework configuration text; fails with the JSON reader's message (with its line
// and column).
Result<FrameworkConfig> parse_framework_config(std::string_view text);

// Reads the embedded text; fails with "Failed to parse kiln config: <reader error>".
Result<FrameworkConfig> embedded_framework_config();

}
