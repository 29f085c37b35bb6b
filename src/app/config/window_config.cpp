/*
 * Gives WindowConfig two behaviours: the rule for restoring the last address, and a writer that
 * turns the entry into the JSON object handed to the page. The writer first renders each member's
 * value as JSON text, then orders the pairs by key and joins them.
 */
#include "app/config/window_config.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "util/json/writer.h"

namespace vorn::config {
namespace {

std::string boolean(bool value) { return value ? "true" : "false"; }

}

// For example, restore_last_url true with url_type "web" still gives false when incognito is true.
bool WindowConfig::should_restore_last_url() const { return restore_last_url && url_type == "web" && !incognito; }

std::string WindowConfig::serialize(bool site_styles_value) const {
    using json::quote;
    using json::write_float;
    std::vector<std::pair<std::string_view, std::string>> members = {
        {"url", quote(url)},
        {"hide_title_bar", boolean(hide_title_bar)},
        {"transparent_title_bar", boolean(transparent_title_bar)},
        {"hide_window_decorations", boolean(hide_window_decorations)},
        {"fullscreen", boolean(fullscreen)},
        {"maximize", boolean(maximize)},
        {"width", write_float(width)},
        {"height", write_float(height)},
        {"resizable", boolean(resizable)},
        {"url_type", quote(url_type)},
        {"always_on_top", boolean(always_on_top)},
        {"dark_mode", boolean(dark_mode)},
        {"disabled_web_shortcuts", boolean(disabled_web_shortcuts)},
        {"activation_shortcut", quote(activation_shortcut)},
        {"hide_on_close", boolean(hide_on_close)},
        {"incognito", boolean(incognito)},
        {"restore_last_url", boolean(restore_last_url)},
        {"password_autosave", boolean(password_autosave)},
        {"title", title ? quote(*title) : "null"},
        {"enable_wasm", boolean(enable_wasm)},
        {"new_window", boolean(new_window)},
        {"start_to_tray", boolean(start_to_tray)},
        {"force_internal_navigation", boolean(force_internal_navigation)},
        {"internal_url_regex", quote(internal_url_regex)},
        {"enable_find", boolean(enable_find)},
        {"navigation_buttons", boolean(navigation_buttons)},
        {"site_styles", boolean(site_styles_value)},
        {"zoom", std::to_string(zoom)},
        {"min_width", write_float(min_width)},
        {"min_height", write_float(min_height)},
        {"ignore_certificate_errors", boolean(ignore_certificate_errors)},
    };
    // Pairs sort by key first, and the keys are unique, so the values never decide the order;
    // "height" comes before "hide_title_bar".
    std::sort(members.begin(), members.end());
    std::string out = "{";
    for (const auto& [key, value] : members) {
        // Before the first member the text holds only the opening brace, so commas go between
        // members and never before the first one.
        if (out.size() > 1) out += ',';
        out += quote(key);
        out += ':';
        out += value;
    }
    return out + "}";
}

}
