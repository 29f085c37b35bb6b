/*
 * Picks the English or Chinese text of a download toast, using the page's language when given and
 * otherwise the first valid UTF-8 value among the locale variables. The table is indexed by the
 * DownloadMessage value, so its rows must stay in the enum's order.
 */
#include "app/download/download_messages.h"

#include <glib.h>

#include <array>
#include <cstdlib>

namespace vorn::download {

namespace {
struct Texts {
    const char* english;
    const char* chinese;
};

constexpr std::array<Texts, 5> kTexts{{
    {"Start downloading~", "开始下载中~"},
    {"Download successful, saved to download directory~", "下载成功，已保存到下载目录~"},
    {"Download successful, click to show in folder~", "下载成功，点击在文件夹中显示~"},
    {"Download failed~", "下载失败~"},
    {"Cannot save to the download directory~", "无法保存到下载目录~"},
}};

// LANG deliberately comes before LC_ALL: the first variable that is set decides.
std::optional<std::string> environment_language() {
    for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
        const char* value = std::getenv(name);
        // A set variable holding invalid UTF-8 is skipped, so the next variable in the list
        // decides.
        if (value && g_utf8_validate(value, -1, nullptr)) return std::string(value);
    }
    return std::nullopt;
}
}

bool is_chinese_language(std::string_view language) {
    if (language.starts_with("zh")) return true;
    for (std::string_view region : {"CN", "TW", "HK"}) {
        if (language.find(region) != std::string_view::npos) return true;
    }
    return false;
}

std::string get_download_message_with_lang(DownloadMessage kind, const std::optional<std::string>& language) {
    const auto decided = language ? language : environment_language();
    const auto& texts = kTexts.at(static_cast<size_t>(kind));
    return decided && is_chinese_language(*decided) ? texts.chinese : texts.english;
}

}
