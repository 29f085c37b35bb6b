#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vorn::download {

enum class DownloadMessage {
    Start = 0,
    Saved = 1,
    SavedReveal = 2,
    Failed = 3,
    CannotSave = 4,
};

// Chinese when the text begins with "zh" or names CN, TW or HK anywhere (case-sensitive).
bool is_chinese_language(std::string_view language);

// The message in the page's language, or without one in the language of the environment
// (the first set of LANG, LC_ALL, LC_MESSAGES, LANGUAGE; English when none is).
std::string get_download_message_with_lang(DownloadMessage kind, const std::optional<std::string>& language);

}
