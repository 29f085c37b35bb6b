/*
 * Tests download messages and toasts: the message table in two languages, which language strings
 * count as Chinese, how the environment decides when the page gives no tag, how toast scripts
 * quote their text, and how finished downloads update LastDownload. LanguageEnvironment clears the
 * language variables for one case and puts back the earlier values when destroyed, so no case
 * leaks its settings into the next or into later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/download/download_messages.h"
#include "app/download/finished_toast.h"
#include "download_test_support.h"

using namespace vorn::download;
using vorn::test::RecordingWindow;
using vorn::toast::show_toast;
using vorn::toast::toast_script;

namespace {
// Each variable the language lookup may read; the constructor saves and unsets every one.
constexpr const char* kLanguageVariables[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};

// Sets the four language variables for one case and restores them afterwards.
class LanguageEnvironment {
public:
    // Saves each value, or its absence, before unsetting it, so a case starts with none of the
    // variables set.
    LanguageEnvironment() {
        for (const char* name : kLanguageVariables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    // Restores saved values and unsets those that were absent, so a variable set by a case does
    // not outlive it.
    ~LanguageEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void set(const char* name, const char* value) { setenv(name, value, 1); }

private:
    // Name and earlier value; nullopt means the variable was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
}

TEST(DownloadMessages, TableInBothLanguages) {
    const std::vector<std::tuple<DownloadMessage, std::string, std::string>> table = {
        {DownloadMessage::Start, "Start downloading~", "开始下载中~"},
        {DownloadMessage::Saved, "Download successful, saved to download directory~", "下载成功，已保存到下载目录~"},
        {DownloadMessage::SavedReveal, "Download successful, click to show in folder~", "下载成功，点击在文件夹中显示~"},
        {DownloadMessage::Failed, "Download failed~", "下载失败~"},
        {DownloadMessage::CannotSave, "Cannot save to the download directory~", "无法保存到下载目录~"},
    };
    for (const auto& [kind, english, chinese] : table) {
        EXPECT_EQ(get_download_message_with_lang(kind, "en"), english);
        EXPECT_EQ(get_download_message_with_lang(kind, "zh"), chinese);
    }
}

TEST(DownloadMessages, WhatCountsAsChinese) {
    // The rule is case-sensitive on a lowercase "zh" start, and also counts tags carrying an HK or
    // TW region, as en_HK and x-TW show.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"zh_CN.UTF-8", true}, {"zh-Hant", true}, {"zh", true},     {"en_HK", true}, {"x-TW", true},
        {"ZH", false},         {"cn", false},     {"en-US", false}, {"", false},     {"Zh-cn", false},
    };
    for (const auto& [language, chinese] : cases) EXPECT_EQ(is_chinese_language(language), chinese) << language;
}

TEST(DownloadMessages, TheFirstSetVariableDecidesWhenThePageGivesNoLanguage) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> variables;
        std::optional<std::string> tag;
        bool chinese;
    };
    // A tag, even an empty one, overrides the environment; otherwise the first set variable in the
    // order LANG, LC_ALL, LC_MESSAGES, LANGUAGE decides, even when empty, and a value that is not
    // valid UTF-8 is passed over.
    const std::vector<Case> cases = {
        {{}, std::nullopt, false},
        {{{"LANG", "zh_CN.UTF-8"}}, "en-US", false},  // a tag alone decides
        {{{"LANG", "zh_CN.UTF-8"}}, "", false},       // even an empty one
        {{{"LANG", "en_US.UTF-8"}}, "zh-CN", true},
        {{{"LC_ALL", "zh_TW.UTF-8"}}, std::nullopt, true},
        {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "zh_CN"}}, std::nullopt, false},  // LANG before LC_ALL
        {{{"LANG", ""}, {"LC_ALL", "zh_CN"}}, std::nullopt, false},             // set but empty still decides
        {{{"LC_MESSAGES", "zh_HK"}}, std::nullopt, true},
        {{{"LC_MESSAGES", "en_GB"}, {"LANGUAGE", "zh"}}, std::nullopt, false},
        {{{"LANGUAGE", "zh_CN:en"}}, std::nullopt, true},
        {{{"LANG", "\xff\xfe"}, {"LC_ALL", "zh_CN"}}, std::nullopt, true},  // not Unicode: skipped
    };
    for (const auto& c : cases) {
        // Made inside the loop so each case gets a fresh environment, restored at the end of the
        // iteration.
        LanguageEnvironment environment;
        for (const auto& [name, value] : c.variables) environment.set(name, value);
        const auto expected = c.chinese ? "下载失败~" : "Download failed~";
        EXPECT_EQ(get_download_message_with_lang(DownloadMessage::Failed, c.tag), expected)
            << "tag " << c.tag.value_or("(none)") << ", first variable "
            << (c.variables.empty() ? "(none)" : c.variables.front().first);
    }
}

TEST(DownloadToasts, ScriptsCallTheToastWithStringArguments) {
    // The message goes into a double-quoted vornToast argument, with a second argument only when
    // an action name is given; quote, backslash and newline are escaped, while "</script>" is left
    // as it is.
    EXPECT_EQ(toast_script("Start downloading~"), "vornToast(\"Start downloading~\");");
    EXPECT_EQ(toast_script("下载失败~"), "vornToast(\"下载失败~\");");
    EXPECT_EQ(toast_script("Download successful, click to show in folder~", "reveal_download"),
              "vornToast(\"Download successful, click to show in folder~\", \"reveal_download\");");
    // Nothing a message holds can end the string early.
    EXPECT_EQ(toast_script("a\"b\\c\n</script>"), "vornToast(\"a\\\"b\\\\c\\n</script>\");");
}

TEST(DownloadToasts, FinishedDownloadsBecomeTheLastDownload) {
    RecordingWindow window;
    LastDownload last;
    EXPECT_FALSE(last.get());

    // A path gives the click-to-reveal toast and records the path as the last download, so a later
    // finish replaces the earlier one.
    show_download_finished(window, &last, "/d/first.pdf", "en");
    show_download_finished(window, &last, "/d/second.pdf", "zh-CN");
    EXPECT_EQ(last.get(), "/d/second.pdf");  // a reveal clicked on the first toast now shows the second

    // Without a path the plain saved message is shown instead of the reveal kind.
    show_download_finished(window, &last, std::nullopt, "en");
    EXPECT_EQ(last.get(), "/d/second.pdf");                         // no path: nothing to remember
    // With no LastDownload the reveal toast still appears, so its kind follows the path alone.
    show_download_finished(window, nullptr, "/d/third.pdf", "en");  // not managed: the toast still shows

    EXPECT_EQ(window.scripts(),
              (std::vector<std::string>{
                  "vornToast(\"Download successful, click to show in folder~\", \"reveal_download\");",
                  "vornToast(\"下载成功，点击在文件夹中显示~\", \"reveal_download\");",
                  "vornToast(\"Download successful, saved to download directory~\");",
                  "vornToast(\"Download successful, click to show in folder~\", \"reveal_download\");",
              }));
}

TEST(DownloadToasts, AToastThatCannotBeShownIsLogged) {
    // A window that reports itself gone makes show_toast and show_download_finished each log one
    // line to stderr instead of failing.
    RecordingWindow gone(false);
    testing::internal::CaptureStderr();
    show_toast(gone, "Start downloading~");
    show_download_finished(gone, nullptr, "/d/x", "en");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Vorn] Failed to show toast: window is gone\n[Vorn] Failed to show toast: window is gone\n");
}
