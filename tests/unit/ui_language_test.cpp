/*
 * chinese_variant_of chooses one of three interface forms from an ordered list of preferred
 * languages, looking only at the first entry. preferred_chinese_variant reads the LANGUAGE
 * variable again on each call, so a change to the environment shows at once. ThreeForms holds the
 * English, Simplified and Traditional texts and in() returns the one for a form.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/common/ui_language.h"

using vorn::common::UiLanguage;

// A TW, HK or MO region or the Hant script gives Traditional, and the region wins over the script,
// as in "zh-Hans-HK". A bare "zh" or a CN region gives Simplified. Case, "_" against "-", a
// ".UTF-8" codeset and an "@" modifier do not matter, and "zh--tw" still matches. Other languages
// ("yue") and near spellings ("zhs") give English. "en-GB" in first place wins over "zh-Hans"
// after it, and an empty list gives English.
TEST(UiLanguage, FirstPreferredLanguageChoosesTheForm) {
    const std::vector<std::pair<std::vector<std::string>, UiLanguage>> cases = {
        {{"en-US"}, UiLanguage::English},
        {{"zh-Hans-CN"}, UiLanguage::SimplifiedChinese},
        {{"zh-Hant-TW"}, UiLanguage::TraditionalChinese},
        {{"zh-HK"}, UiLanguage::TraditionalChinese},
        {{"zh"}, UiLanguage::SimplifiedChinese},
        {{"zh_TW"}, UiLanguage::TraditionalChinese},
        {{"zh_TW.UTF-8"}, UiLanguage::TraditionalChinese},
        {{"zh_CN.UTF-8"}, UiLanguage::SimplifiedChinese},
        {{"zh_HK.UTF-8@stroke"}, UiLanguage::TraditionalChinese},
        {{"zh-Hans-HK"}, UiLanguage::TraditionalChinese},
        {{"ZH-TW"}, UiLanguage::TraditionalChinese},
        {{"zh-MO"}, UiLanguage::TraditionalChinese},
        {{"yue-Hant-HK"}, UiLanguage::English},
        {{"zhs"}, UiLanguage::English},
        {{"chinese"}, UiLanguage::English},
        {{"en-GB", "zh-Hans"}, UiLanguage::English},
        {{"zh--tw"}, UiLanguage::TraditionalChinese},
        {{"C"}, UiLanguage::English},
        {{}, UiLanguage::English},
    };
    for (const auto& [languages, expected] : cases)
        EXPECT_EQ(vorn::common::chinese_variant_of(languages), expected)
            << (languages.empty() ? "" : languages.front());
}

TEST(UiLanguage, FollowsTheEnvironmentOnEveryCall) {
    setenv("LANGUAGE", "zh_TW", 1);
    EXPECT_EQ(vorn::common::preferred_chinese_variant(), UiLanguage::TraditionalChinese);
    setenv("LANGUAGE", "en_US", 1);
    EXPECT_EQ(vorn::common::preferred_chinese_variant(), UiLanguage::English);
    // LANGUAGE is a colon-separated list, so only "zh_CN" decides here and the "en" after it is
    // ignored.
    setenv("LANGUAGE", "zh_CN:en", 1);
    EXPECT_EQ(vorn::common::preferred_chinese_variant(), UiLanguage::SimplifiedChinese);
    EXPECT_STREQ((vorn::common::ThreeForms{"Back", "返回", "上一頁"}.in(UiLanguage::TraditionalChinese)), "上一頁");
}
