#include "app/window/injection.h"

#include "util/assets.h"

namespace vorn {

namespace {

constexpr std::string_view page_global = "__KILN__";

struct ScriptSlot {
    const char* asset;
    bool all_frames;
};

void add_asset(std::vector<kiln::InitScript>& scripts, const ScriptSlot& slot) {
    // Scripts of features that are not part of this build are simply absent.
    auto text = assets::find(slot.asset);
    if (!text) return;
    scripts.push_back({std::string(*text), slot.all_frames});
}

}

std::string config_script(const WindowConfig& entry, bool extension_host_active) {
    bool site_styles = extension_host_active ? entry.site_styles : true;
    return "window.vornConfig = " + entry.serialize(site_styles);
}

BridgeAlias choose_bridge_alias(std::string_view user_script, std::string_view url_type) {
    if (user_script.find(page_global) != std::string_view::npos) return BridgeAlias::Unconditional;
    if (url_type == "local") return BridgeAlias::Guarded;
    return BridgeAlias::None;
}

std::string bridge_alias_script(BridgeAlias alias) {
    switch (alias) {
        case BridgeAlias::Unconditional:
            return "if (!window.__KILN__) { window.__KILN__ = window.__VORN_NATIVE__; }";
        case BridgeAlias::Guarded:
            return "if ((location.protocol === 'kiln:' || location.hostname === 'kiln.localhost') && "
                   "!window.__KILN__) { window.__KILN__ = window.__VORN_NATIVE__; }";
        case BridgeAlias::None:
            break;
    }
    return {};
}

std::vector<kiln::InitScript> window_scripts(const VornConfig& config, bool extension_host_active) {
    const WindowConfig& w = config.windows.front();
    std::vector<kiln::InitScript> scripts;
    scripts.push_back({config_script(w, extension_host_active), true});
    add_asset(scripts, {"scripts/links.js", true});
    add_asset(scripts, {"scripts/signin.js", true});
    add_asset(scripts, {"scripts/frame_links.js", true});
    add_asset(scripts, {"scripts/bridge.js", false});
    add_asset(scripts, {"scripts/style_injector.js", false});
    if (w.enable_find) add_asset(scripts, {"scripts/find.js", false});
    add_asset(scripts, {"scripts/component.js", false});
    add_asset(scripts, {"scripts/fullscreen.js", false});
    add_asset(scripts, {"scripts/event.js", false});
    add_asset(scripts, {"scripts/styles.js", false});
    add_asset(scripts, {"scripts/theme.js", false});
    if (w.transparent_title_bar && !w.hide_title_bar) add_asset(scripts, {"scripts/title_bar_color.js", false});
    if (!w.incognito && !w.ignore_certificate_errors) add_asset(scripts, {"scripts/passkeys.js", false});
    std::string user_script = config.user_script ? *config.user_script : std::string(assets::text("scripts/custom.js"));
    auto alias = choose_bridge_alias(user_script, w.url_type);
    if (alias != BridgeAlias::None) scripts.push_back({bridge_alias_script(alias), false});
    scripts.push_back({user_script, false});
    return scripts;
}

}
