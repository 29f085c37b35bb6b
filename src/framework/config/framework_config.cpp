/*
 * Describes, as a tree of static RecordReaders built on first use, how the framework configuration
 * JSON maps onto FrameworkConfig and its nested structs, and reads either a given text or the
 * embedded asset through it. Each nested reader is declared before the reader that uses it. Keys
 * given with_default may be left out and keep the member's initializer; keys given required fail
 * the read when missing.
 */
#include "framework/config/framework_config.h"

#include "util/assets.h"
#include "util/json/record.h"

namespace vorn::kiln {

namespace {

using namespace json;

// An object of string values, in key order.
Read<std::map<std::string, std::string>> read_string_map(const Value& value, Origin origin) {
    // Arrays, strings and other non-objects fail with a type error naming "a map".
    if (!value.is_object()) return Err{invalid_type(value, "a map", origin)};
    std::map<std::string, std::string> out;
    // Each value must be a string and the first that is not aborts the whole map through TRY;
    // std::map keeps keys sorted, and a repeated key keeps its last value because later
    // assignments overwrite.
    for (const Member& member : value.members) {
        TRY(text, read_string(member.value, origin));
        out[member.key] = std::move(text).value();
    }
    return out;
}

// Function-local statics are initialized once, safely across threads, on the first call; every
// later call returns the same reader.
const RecordReader<FrameworkConfig>& config_reader() {
    static const RecordReader<TrayIconConfig> tray("TrayIconConfig",
                                                   {required("id", &TrayIconConfig::id, read_string),
                                                    required("iconPath", &TrayIconConfig::icon_path, read_string)});
    static const RecordReader<SecurityConfig> security(
        "SecurityConfig", {with_default("headers", &SecurityConfig::headers, read_string_map),
                           with_default("csp", &SecurityConfig::csp, optional(read_string))});
    static const RecordReader<AppConfig> app("AppConfig",
                                             {with_default("withGlobalKiln", &AppConfig::with_global_kiln, read_bool),
                                              with_default("security", &AppConfig::security, security),
                                              with_default("trayIcon", &AppConfig::tray_icon, optional(tray))});
    static const RecordReader<BuildConfig> build(
        "BuildConfig", {with_default("frontendDist", &BuildConfig::frontend_dist, read_string)});
    // x and y go into signed 64-bit fields through read_i64, while width and height go into
    // unsigned 32-bit fields through read_u32.
    static const RecordReader<PointConfig> point("Position", {required("x", &PointConfig::x, read_i64),
                                                              required("y", &PointConfig::y, read_i64)});
    static const RecordReader<SizeConfig> size("Size", {required("width", &SizeConfig::width, read_u32),
                                                        required("height", &SizeConfig::height, read_u32)});
    // Every DmgConfig key may be left out, so an empty object or a missing "dmg" key leaves all
    // four fields empty.
    static const RecordReader<DmgConfig> dmg(
        "DmgConfig",
        {with_default("background", &DmgConfig::background, optional(read_string)),
         with_default("windowSize", &DmgConfig::window_size, optional(size)),
         with_default("appPosition", &DmgConfig::app_position, optional(point)),
         with_default("applicationFolderPosition", &DmgConfig::application_folder_position, optional(point))});
    // A missing hardenedRuntime keeps its initializer, true, unlike the other booleans here, which
    // start as false.
    static const RecordReader<MacOsBundleConfig> macos(
        "MacConfig", {with_default("signingIdentity", &MacOsBundleConfig::signing_identity, optional(read_string)),
                      with_default("hardenedRuntime", &MacOsBundleConfig::hardened_runtime, read_bool),
                      with_default("entitlements", &MacOsBundleConfig::entitlements, optional(read_string)),
                      with_default("infoPlist", &MacOsBundleConfig::info_plist, optional(read_string)),
                      with_default("dmg", &MacOsBundleConfig::dmg, dmg)});
    // targets, icon and resources are lists of strings; a single element that is not a string
    // fails the whole read.
    static const RecordReader<BundleConfig> bundle(
        "BundleConfig", {with_default("active", &BundleConfig::active, read_bool),
                         with_default("targets", &BundleConfig::targets, list(read_string)),
                         with_default("icon", &BundleConfig::icon, list(read_string)),
                         with_default("resources", &BundleConfig::resources, list(read_string)),
                         with_default("macOS", &BundleConfig::macos, macos)});
    // identifier is the only required key here and every section falls back to its struct
    // defaults, so {"identifier":"x"} is a complete configuration.
    static const RecordReader<FrameworkConfig> config(
        "Config",
        {with_default("productName", &FrameworkConfig::product_name, optional(read_string)),
         required("identifier", &FrameworkConfig::identifier, read_string),
         with_default("version", &FrameworkConfig::version, optional(read_string)),
         with_default("mainBinaryName", &FrameworkConfig::main_binary_name, optional(read_string)),
         with_default("app", &FrameworkConfig::app, app), with_default("build", &FrameworkConfig::build, build),
         with_default("bundle", &FrameworkConfig::bundle, bundle)});
    return config;
}

}

// The reader's structured error is turned into its string form, so callers get a single message.
Result<FrameworkConfig> parse_framework_config(std::string_view text) {
    auto config = read_text(text, config_reader());
    if (!config) return Err{config.error().to_string()};
    return std::move(config).value();
}

// The prefix is added only here; callers of parse_framework_config get the bare reader message.
Result<FrameworkConfig> embedded_framework_config() {
    auto config = parse_framework_config(assets::text(kFrameworkConfigAsset));
    if (!config) return Err{"Failed to parse kiln config: " + config.error()};
    return config;
}

}
