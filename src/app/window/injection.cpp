/*
 * Assembles a window's initialization scripts from the first window entry. The serialized
 * configuration comes first, in every frame, followed by the compiled-in page scripts whose
 * predicate accepts the entry. An optional alias of the native bridge comes next, and the user
 * script last. The user script is the configured one, else the compiled-in custom script. The
 * vector's order is injection order, so later scripts can rely on window.vornConfig and on the
 * alias set up before them.
 */
#include "app/window/injection.h"

#include "util/asset_files.h"
#include "util/json/writer.h"

namespace vorn::window {

namespace {

// Searched for as plain text, so any mention in the user script, even inside a comment or a
// string, counts.
constexpr std::string_view page_global = "__KILN__";

bool always(const config::WindowConfig&) { return true; }
bool find_enabled(const config::WindowConfig& w) { return w.enable_find; }
bool title_bar_tinted(const config::WindowConfig& w) { return w.transparent_title_bar && !w.hide_title_bar; }
// The same condition under which install_window_extras adds the native passkey handler.
bool passkeys_offered(const config::WindowConfig& w) { return !w.incognito && !w.ignore_certificate_errors; }

struct PageScript {
    const std::string_view& text;
    bool all_frames;
    bool (*wanted)(const config::WindowConfig&);
};

// The page scripts in injection order, after the configuration and before the user script.
// Each is named through the compiled-in assets, so a script missing from assets/scripts/ fails
// the build.
const PageScript page_scripts[] = {
    {assets::files::scripts_links_js, true, always},
    {assets::files::scripts_signin_js, true, always},
    {assets::files::scripts_frame_links_js, true, always},
    {assets::files::scripts_bridge_js, false, always},
    {assets::files::scripts_style_injector_js, false, always},
    {assets::files::scripts_find_js, false, find_enabled},
    {assets::files::scripts_component_js, false, always},
    {assets::files::scripts_fullscreen_js, false, always},
    {assets::files::scripts_event_js, false, always},
    {assets::files::scripts_styles_js, false, always},
    {assets::files::scripts_theme_js, false, always},
    {assets::files::scripts_title_bar_color_js, false, title_bar_tinted},
    {assets::files::scripts_passkeys_js, false, passkeys_offered},
};

}

std::string config_script(const config::WindowConfig& entry, bool extension_host_active) {
    // Without an active extension host, site styles are on whatever the entry says.
    bool site_styles = extension_host_active ? entry.site_styles : true;
    // In ASCII, like the page scripts: a title beyond Latin-1 would make the engine parse the
    // script as 16-bit text.
    return "window.vornConfig = " + json::ascii_only(entry.serialize(site_styles));
}

BridgeAlias choose_bridge_alias(std::string_view user_script, std::string_view url_type) {
    // A user script naming the page global gets the alias everywhere; a local url_type gets it
    // only on the app's own origin; anything else gets none.
    if (user_script.find(page_global) != std::string_view::npos) return BridgeAlias::Unconditional;
    if (url_type == "local") return BridgeAlias::Guarded;
    return BridgeAlias::None;
}

std::string bridge_alias_script(BridgeAlias alias) {
    switch (alias) {
    // Both variants leave an existing window.__KILN__ in place.
    case BridgeAlias::Unconditional: return "if (!window.__KILN__) { window.__KILN__ = window.__VORN_NATIVE__; }";
    case BridgeAlias::Guarded:
        return "if ((location.protocol === 'kiln:' || location.hostname === 'kiln.localhost') && "
               "!window.__KILN__) { window.__KILN__ = window.__VORN_NATIVE__; }";
    case BridgeAlias::None: break;
    }
    return {};
}

std::vector<kiln::InitScript> window_scripts(const config::VornConfig& config, bool extension_host_active) {
    const config::WindowConfig& w = config.windows.front();
    std::vector<kiln::InitScript> scripts;
    scripts.push_back({config_script(w, extension_host_active), true});
    for (const auto& script : page_scripts)
        if (script.wanted(w)) scripts.push_back({std::string(script.text), script.all_frames});
    std::string user_script = config.user_script ? *config.user_script : std::string(assets::files::scripts_custom_js);
    auto alias = choose_bridge_alias(user_script, w.url_type);
    if (alias != BridgeAlias::None) scripts.push_back({bridge_alias_script(alias), false});
    scripts.push_back({user_script, false});
    return scripts;
}

}
