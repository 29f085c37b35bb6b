/*
 * Picks the interface language from a locale or language tag. The tag is split into lower-cased
 * parts, then the first part and any later script or region part are checked.
 */
#include "app/common/ui_language.h"

#include <glib.h>

#include <string_view>

namespace vorn::common {

namespace {

// Splits on -, _, . and @ alike, so "zh_TW.UTF-8" gives zh, tw, utf, 8 and "zh-Hant" gives zh,
// hant. The first part is created before the loop, so a leading separator leaves it empty, and an
// empty part never matches "zh".
std::vector<std::string> split_tag(const std::string& tag) {
    std::vector<std::string> parts(1);
    for (char c : tag) {
        if (c == '-' || c == '_' || c == '.' || c == '@') parts.emplace_back();
        else parts.back().push_back(g_ascii_tolower(c));
    }
    return parts;
}

}

UiLanguage chinese_variant_of(const std::vector<std::string>& preferred_languages) {
    if (preferred_languages.empty()) return UiLanguage::English;
    auto parts = split_tag(preferred_languages.front());
    if (parts.front() != "zh") return UiLanguage::English;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (part == "hant" || part == "tw" || part == "hk" || part == "mo") return UiLanguage::TraditionalChinese;
    }
    return UiLanguage::SimplifiedChinese;
}

UiLanguage preferred_chinese_variant() {
    std::vector<std::string> languages;
    // GLib caches the list until the environment changes.
    for (const char* const* name = g_get_language_names(); name && *name; ++name) languages.emplace_back(*name);
    return chinese_variant_of(languages);
}

}
