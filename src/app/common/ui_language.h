#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The three forms of the texts the application shows itself: English, Simplified Chinese and
// Traditional Chinese, chosen from the user's first preferred language.
namespace vorn::common {

enum class UiLanguage : std::uint8_t { English = 0, SimplifiedChinese = 1, TraditionalChinese = 2 };

// Only the first entry counts: "zh" as its first part, Traditional when a later part is
// hant, tw, hk or mo. An empty list is English.
UiLanguage chinese_variant_of(const std::vector<std::string>& preferred_languages);

// The user's preferred languages as GLib orders them (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), read
// on every call.
UiLanguage preferred_chinese_variant();

// One text in its three forms.
struct ThreeForms {
    const char* english;
    const char* simplified;
    const char* traditional;

    const char* in(UiLanguage language) const {
        switch (language) {
        case UiLanguage::SimplifiedChinese: return simplified;
        case UiLanguage::TraditionalChinese: return traditional;
        case UiLanguage::English: break;
        }
        return english;
    }
};

}
