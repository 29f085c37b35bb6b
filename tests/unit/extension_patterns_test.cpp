// Host labels of extension base addresses, match patterns and manifest reading.
#include <gtest/gtest.h>

#include "app/extensions/extensions_menu.h"
#include "app/extensions/host_label.h"
#include "platform/extensions/manifest.h"
#include "platform/extensions/match_pattern.h"

namespace vorn::extensions {
namespace {

TEST(ExtensionHostLabel, PlainIdsStayOthersBecomeHex) {
    const std::pair<std::string, std::string> cases[] = {
        {"ext-01", "ext-01"},
        {"My.Extension", "x4d792e457874656e73696f6e"},
        {"-lead", "x2d6c656164"},
        {"trail-", "x747261696c2d"},
        {std::string(63, 'a'), std::string(63, 'a')},
        // 64 allowed characters: only the first 28 bytes, as hex.
        {std::string(64, 'a'), "x" + [] { std::string s; for (int i = 0; i < 28; ++i) s += "61"; return s; }()},
        {"", "x"},
    };
    for (const auto& [id, label] : cases) EXPECT_EQ(host_label(id), label) << id;
    EXPECT_EQ(host_label(std::string(100, 'Z')).size(), 57u);
}

TEST(ExtensionMatchPatterns, ParseAndMatch) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {"<all_urls>", "https://example.com/a", true},
        {"<all_urls>", "about:blank", false},
        {"*://127.0.0.1/*", "http://127.0.0.1:8080/page", true},
        {"*://127.0.0.1/*", "https://127.0.0.1/", true},
        {"*://127.0.0.1/*", "ftp://127.0.0.1/", false},
        {"http://*.example.com/*", "http://example.com/", true},
        {"http://*.example.com/*", "http://a.b.example.com/x", true},
        {"http://*.example.com/*", "http://badexample.com/", false},
        {"https://example.com/docs/*", "https://example.com/docs/a/b", true},
        {"https://example.com/docs/*", "https://example.com/other", false},
        {"https://example.com/*.html", "https://example.com/a/b.html?x", false},
        {"https://example.com/*.html*", "https://example.com/a/b.html?x", true},
        {"http://*/*", "http://localhost/x", true},
        {"file:///*", "file:///etc/hosts", true},
        {"https://EXAMPLE.com/*", "https://example.COM/", true},
    };
    for (const auto& c : cases) {
        auto pattern = MatchPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
        EXPECT_EQ(pattern->matches(c.url), c.matches) << c.pattern << " vs " << c.url;
    }
    for (const char* bad : {"example.com", "chrome://x/*", "http://exa*mple.com/*", "http://example.com", "http:///x"})
        EXPECT_FALSE(MatchPattern::parse(bad).ok()) << bad;
}

TEST(ExtensionMatchPatterns, CoverageAndEngineForm) {
    auto all = *MatchPattern::parse("<all_urls>");
    auto any_http = *MatchPattern::parse("*://*/*");
    auto site = *MatchPattern::parse("https://a.example.com/x/*");
    auto wide = *MatchPattern::parse("https://*.example.com/*");
    EXPECT_TRUE(site.covered_by(wide));
    EXPECT_TRUE(site.covered_by(any_http));
    EXPECT_TRUE(site.covered_by(all));
    EXPECT_FALSE(wide.covered_by(site));
    EXPECT_FALSE(all.covered_by(any_http));
    EXPECT_EQ(wide.engine_patterns(), std::vector<std::string>{"https://*.example.com/*"});
    EXPECT_EQ(all.engine_patterns(), (std::vector<std::string>{"*://*/*", "file:///*"}));
}

TEST(ExtensionManifest, VersionsPermissionsAndScripts) {
    auto v2 = parse_manifest(nlohmann::json::parse(R"({
        "manifest_version": 2, "permissions": ["storage", "https://a.test/*", "<all_urls>"],
        "background": {"scripts": ["bg.js"]}, "options_ui": {"page": "/opts.html"},
        "content_scripts": [{"matches": ["*://127.0.0.1/*"], "exclude_matches": ["*://127.0.0.1/skip/*"],
                             "js": ["cs.js"], "run_at": "document_start", "all_frames": true}]})"));
    ASSERT_TRUE(v2.ok()) << v2.error();
    EXPECT_EQ(v2->permissions, std::vector<std::string>{"storage"});
    EXPECT_EQ(v2->host_permissions.size(), 2u);
    EXPECT_EQ(v2->background->scripts, std::vector<std::string>{"bg.js"});
    EXPECT_EQ(v2->options_page, "opts.html");
    ASSERT_EQ(v2->content_scripts.size(), 1u);
    EXPECT_EQ(v2->content_scripts[0].run_at, ContentScript::RunAt::DocumentStart);
    EXPECT_TRUE(v2->content_scripts[0].all_frames);

    auto v3 = parse_manifest(nlohmann::json::parse(R"({
        "manifest_version": 3, "permissions": ["tabs"], "host_permissions": ["*://*/*"],
        "background": {"service_worker": "sw.js", "type": "module"}})"));
    ASSERT_TRUE(v3.ok()) << v3.error();
    EXPECT_EQ(v3->background->scripts, std::vector<std::string>{"sw.js"});
    EXPECT_TRUE(v3->background->module);
    EXPECT_EQ(v3->host_permissions.size(), 1u);

    for (const char* bad : {R"({"manifest_version": 1})", R"({})", R"([])",
                            R"({"manifest_version": 3, "content_scripts": [{"js": ["a.js"]}]})",
                            R"({"manifest_version": 3, "content_scripts": [{"matches": ["nope"]}]})",
                            R"({"manifest_version": 3, "content_scripts": [{"matches": ["<all_urls>"], "run_at": "later"}]})"})
        EXPECT_FALSE(parse_manifest(nlohmann::json::parse(bad)).ok()) << bad;
}

TEST(ExtensionMenu, OnlyExtensionsWithAPage) {
    EXPECT_TRUE(extension_menu_items({{"a", "A", std::nullopt}}).empty());
    auto items = extension_menu_items({{"a", "A", std::nullopt}, {"b", "Bee", "popup.html"}, {"c", "Sea", "o.html"}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "extension_settings:b");
    EXPECT_EQ(items[0].title, "Bee");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_TRUE(items[0].accelerator.empty());
    EXPECT_EQ(items[1].id, "extension_settings:c");
}

}
}
