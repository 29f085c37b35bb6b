#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/common/ui_language.h"

using vorn::common::UiLanguage;

TEST(common::UiLanguage, FirstPreferredLanguageChoosesTheForm) {
    const std::vector<std::pair<std::vector<std::string>, common::UiLanguage>> cases = {
        {{"en-US"}, common::UiLanguage::English},
        {{"zh-Hans-CN"}, common::UiLanguage::SimplifiedChinese},
        {{"zh-Hant-TW"}, common::UiLanguage::TraditionalChinese},
        {{"zh-HK"}, common::UiLanguage::TraditionalChinese},
        {{"zh"}, common::UiLanguage::SimplifiedChinese},
        {{"zh_TW"}, common::UiLanguage::TraditionalChinese},
        {{"zh_TW.UTF-8"}, common::UiLanguage::TraditionalChinese},
        {{"zh_CN.UTF-8"}, common::UiLanguage::SimplifiedChinese},
        {{"zh_HK.UTF-8@stroke"}, common::UiLanguage::TraditionalChinese},
        {{"zh-Hans-HK"}, common::UiLanguage::TraditionalChinese},
        {{"ZH-TW"}, common::UiLanguage::TraditionalChinese},
        {{"zh-MO"}, common::UiLanguage::TraditionalChinese},
        {{"yue-Hant-HK"}, common::UiLanguage::English},
        {{"zhs"}, common::UiLanguage::English},
        {{"chinese"}, common::UiLanguage::English},
        {{"en-GB", "zh-Hans"}, common::UiLanguage::English},
        {{"zh--tw"}, common::UiLanguage::TraditionalChinese},
        {{"C"}, common::UiLanguage::English},
        {{}, common::UiLanguage::English},
    };
    for (const auto& [languages, expected] : cases)
        EXPECT_EQ(vorn::common::chinese_variant_of(languages), expected) << (languages.empty() ? "" : languages.front());
}

TEST(common::UiLanguage, FollowsTheEnvironmentOnEveryCall) {
    setenv("LANGUAGE", "zh_TW", 1);
    EXPECT_EQ(vorn::common::preferred_chinese_variant(), common::UiLanguage::TraditionalChinese);
    setenv("LANGUAGE", "en_US", 1);
    EXPECT_EQ(vorn::common::preferred_chinese_variant(), common::UiLanguage::English);
    setenv("LANGUAGE", "zh_CN:en", 1);
    EXPECT_EQ(vorn::common::preferred_chinese_variant(), common::UiLanguage::SimplifiedChinese);
    EXPECT_STREQ((vorn::common::ThreeForms{"Back", "返回", "上一頁"}.in(common::UiLanguage::TraditionalChinese)), "上一頁");
}
