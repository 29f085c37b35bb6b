// Host labels of extension base addresses, match patterns and manifest reading.
#include <gtest/gtest.h>

#include <set>

#include "app/extensions/host.h"
#include "app/extensions/pages.h"
#include "platform/extensions/manifest.h"
#include "platform/extensions/match_pattern.h"

namespace vorn::platform::extensions {
namespace {

// Ids made only of lowercase letters, digits and inner hyphens, up to 63 characters, are used as
// they are. Any other id becomes "x" plus two lowercase hex digits per byte, as "-lead" (5 bytes)
// gives x2d6c656164 (10 digits).
TEST(ExtensionHostLabel, PlainIdsStayOthersBecomeHex) {
    const std::pair<std::string, std::string> cases[] = {
        {"ext-01", "ext-01"},
        {"My.Extension", "x4d792e457874656e73696f6e"},
        {"-lead", "x2d6c656164"},
        {"trail-", "x747261696c2d"},
        {std::string(63, 'a'), std::string(63, 'a')},
        // 64 allowed characters: only the first 28 bytes, as hex.
        {std::string(64, 'a'), "x" +
                                   [] {
                                       std::string s;
                                       // Each 'a' is byte 0x61, so the expected label is "x" and
                                       // 56 hex digits, 57 characters in all, inside the
                                       // 63-character limit of a host label.
                                       for (int i = 0; i < 28; ++i) s += "61";
                                       return s;
                                   }()},
        {"", "x"},
    };
    for (const auto& [id, label] : cases) EXPECT_EQ(vorn::extensions::host_label(id), label) << id;
    // 100 'Z's are both too long and not lowercase, and the label is capped in the same way at 1 +
    // 28 × 2 = 57 characters.
    EXPECT_EQ(vorn::extensions::host_label(std::string(100, 'Z')).size(), 57u);
}

// Ids that share their first 28 bytes, or a plain id that reads like another's hex label, still
// get labels of their own, which depend on the id alone and stay valid host labels.
TEST(ExtensionHostLabel, LabelsAreUniqueAmongTheFolders) {
    // Three of the ids below start with these 28 bytes, so host_label alone would give them the
    // same hex label.
    std::string common(28, 'Z');
    // Six ids with one duplicate give a map of five entries. "x41" is a plain id that equals the
    // label "A" gets.
    const std::vector<std::string> ids = {"A", common + "-one", common + "-two", "ext-01", "x41", common + "-two"};
    auto labels = vorn::extensions::host_labels(ids);
    ASSERT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels["A"], "x41");
    EXPECT_EQ(labels["ext-01"], "ext-01");
    // Of the colliding ids, this one keeps its plain host_label; the others must differ from it,
    // as the distinct count below requires.
    EXPECT_EQ(labels[common + "-one"], vorn::extensions::host_label(common + "-one"));
    std::set<std::string> distinct;
    for (const auto& [id, label] : labels) {
        distinct.insert(label);
        EXPECT_LE(label.size(), 63u) << id;
        // However a collision is settled, the result is still a valid host label: at most 63
        // characters of lowercase letters, digits and hyphens.
        EXPECT_EQ(label.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << id;
    }
    EXPECT_EQ(distinct.size(), 5u);
    // The same label for the same folders at every start, and for the later id whatever comes first.
    EXPECT_EQ(vorn::extensions::host_labels(ids), labels);
    // With a different id beside it, common + "-two" still gets the label it had next to common +
    // "-one".
    EXPECT_EQ(vorn::extensions::host_labels({common + "-zero", common + "-two"})[common + "-two"],
              labels[common + "-two"]);
}

// <all_urls> covers web and file addresses but not about:, and a "*" scheme covers http and https
// only. A "*." host includes the bare domain, host comparison ignores case, and the path part must
// match the whole path including its query.
TEST(ExtensionMatchPatterns, ParseAndMatch) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    // A pattern port equal to the scheme's default also matches an address without a port, as
    // shown for :80 with http. Bracketed IPv6 hosts take ports like any other host.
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
        // A port in the pattern is that port only; "*" or none is every port.
        {"http://localhost:3000/*", "http://localhost:3000/app", true},
        {"http://localhost:3000/*", "http://localhost:3001/app", false},
        {"http://localhost:3000/*", "http://localhost/app", false},
        {"http://localhost:80/*", "http://localhost/app", true},
        {"https://localhost:443/*", "https://localhost:443/", true},
        {"http://localhost:*/*", "http://localhost:9/x", true},
        {"*://127.0.0.1:8080/*", "https://127.0.0.1:8080/", true},
        {"*://127.0.0.1:8080/*", "https://127.0.0.1/", false},
        {"http://[::1]:8080/*", "http://[::1]:8080/", true},
        {"http://[::1]/*", "http://[::1]:8080/", true},
    };
    for (const auto& c : cases) {
        auto pattern = MatchPattern::parse(c.pattern);
        // parse returns either a pattern or an error message, and each case must parse before it
        // is matched.
        ASSERT_TRUE(pattern.ok()) << c.pattern << ": " << pattern.error();
        EXPECT_EQ(pattern->matches(c.url), c.matches) << c.pattern << " vs " << c.url;
    }
    // These are refused: no "://", an unaccepted scheme, "*" inside a host, no path, an empty
    // host, an empty port, a port above 65535 and a port with a letter in it.
    for (const char* bad : {"example.com", "chrome://x/*", "http://exa*mple.com/*", "http://example.com", "http:///x",
                            "http://localhost:/*", "http://localhost:99999/*", "http://localhost:8o/*", "http://:80/*"})
        EXPECT_FALSE(MatchPattern::parse(bad).ok()) << bad;
}

// covered_by asks whether every address this pattern matches is also matched by the other pattern.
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
    // engine_patterns gives the form handed to the engine, and <all_urls> becomes two patterns:
    // one for web schemes and one for files.
    EXPECT_EQ(all.engine_patterns(), (std::vector<std::string>{"*://*/*", "file:///*"}));

    // The engine knows no ports: its form of a port pattern is the host on every port.
    auto port = *MatchPattern::parse("http://localhost:3000/app/*");
    EXPECT_EQ(port.engine_patterns(), std::vector<std::string>{"http://localhost/app/*"});
    // Coverage still honours ports: a port-less pattern covers every port, a pattern with port
    // 3000 covers only 3000, and a port-less pattern is not covered by a port pattern.
    EXPECT_TRUE(port.covered_by(*MatchPattern::parse("http://localhost/*")));
    EXPECT_TRUE(port.covered_by(*MatchPattern::parse("http://localhost:3000/*")));
    EXPECT_FALSE(port.covered_by(*MatchPattern::parse("http://localhost:3001/*")));
    EXPECT_FALSE(MatchPattern::parse("http://localhost/*")->covered_by(port));
}

TEST(ExtensionMatchPatterns, GlobsOverTheWholeAddress) {
    struct Case {
        const char* glob;
        const char* url;
        bool matches;
    };
    const Case cases[] = {
        {"*port-test*", "http://127.0.0.1:5000/port-test/a", true},
        {"*port-test*", "http://127.0.0.1:5000/other", false},
        {"http://???.0.0.1*", "http://127.0.0.1/", true},
        {"http://??.0.0.1*", "http://127.0.0.1/", false},
        {"*.html", "http://a/b.html", true},
        {"*.html", "http://a/b.htm", false},
        {"*", "", true},
        {"", "x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.glob, c.url), c.matches) << c.glob << " vs " << c.url;
}

// Entries of "permissions" that are match patterns move to host_permissions, so in the version 2
// case only "storage" stays behind. The leading "/" of options_ui.page is dropped.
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
    // In version 3 the service worker becomes the single background script, and "type": "module"
    // sets module.
    EXPECT_EQ(v3->background->scripts, std::vector<std::string>{"sw.js"});
    EXPECT_TRUE(v3->background->module);
    EXPECT_EQ(v3->host_permissions.size(), 1u);

    // These are refused outright: version 1, no version, a manifest that is not an object, a
    // content script without matches, a bad match pattern and an unknown run_at.
    for (const char* bad :
         {R"({"manifest_version": 1})", R"({})", R"([])",
          R"({"manifest_version": 3, "content_scripts": [{"js": ["a.js"]}]})",
          R"({"manifest_version": 3, "content_scripts": [{"matches": ["nope"]}]})",
          R"({"manifest_version": 3, "content_scripts": [{"matches": ["<all_urls>"], "run_at": "later"}]})"})
        EXPECT_FALSE(parse_manifest(nlohmann::json::parse(bad)).ok()) << bad;
}

// Each wrong type is refused with the field's name, never thrown.
TEST(ExtensionManifest, WrongTypesNameTheField) {
    // Builds a version 3 manifest whose one content script already has valid matches, so only the
    // inserted field can fail, and its error names content_scripts[0].
    auto wrap = [](const std::string& script) {
        return R"({"manifest_version": 3, "content_scripts": [{"matches": ["<all_urls>"], )" + script + "}]}";
    };
    const std::pair<std::string, std::string> cases[] = {
        {wrap(R"("all_frames": "true")"), "\"content_scripts[0].all_frames\" must be true or false"},
        {wrap(R"("all_frames": null)"), "\"content_scripts[0].all_frames\" must be true or false"},
        {wrap(R"("run_at": 1)"), "\"content_scripts[0].run_at\" must be a string"},
        {wrap(R"("js": "a.js")"), "\"content_scripts[0].js\" must be a list of strings"},
        {wrap(R"("css": [1])"), "\"content_scripts[0].css\" must be a list of strings"},
        {wrap(R"("include_globs": {})"), "\"content_scripts[0].include_globs\" must be a list of strings"},
        {wrap(R"("exclude_globs": [null])"), "\"content_scripts[0].exclude_globs\" must be a list of strings"},
        {wrap(R"("exclude_matches": "x")"), "\"content_scripts[0].exclude_matches\" must be a list of strings"},
        {R"({"manifest_version": 3, "content_scripts": [{"matches": "<all_urls>"}]})",
         "\"content_scripts[0].matches\" must be a list of strings"},
        {R"({"manifest_version": 3, "content_scripts": {}})", "\"content_scripts\" must be a list"},
        {R"({"manifest_version": 3, "content_scripts": [5]})", "\"content_scripts[0]\" must be an object"},
        {R"({"manifest_version": 3, "background": {"type": 1, "service_worker": "sw.js"}})",
         "\"background.type\" must be a string"},
        {R"({"manifest_version": 3, "background": {"service_worker": ["sw.js"]}})",
         "\"background.service_worker\" must be a string"},
        {R"({"manifest_version": 2, "background": {"scripts": "bg.js"}})",
         "\"background.scripts\" must be a list of strings"},
        {R"({"manifest_version": 2, "background": {"page": 1}})", "\"background.page\" must be a string"},
        {R"({"manifest_version": 2, "background": {"scripts": [], "persistent": "no"}})",
         "\"background.persistent\" must be true or false"},
        {R"({"manifest_version": 3, "background": "bg.js"})", "\"background\" must be an object"},
        {R"({"manifest_version": 3, "permissions": "tabs"})", "\"permissions\" must be a list of strings"},
        {R"({"manifest_version": 3, "optional_permissions": [1]})",
         "\"optional_permissions\" must be a list of strings"},
        {R"({"manifest_version": 3, "host_permissions": [true]})", "\"host_permissions\" must be a list of strings"},
        {R"({"manifest_version": 3, "optional_host_permissions": {}})",
         "\"optional_host_permissions\" must be a list of strings"},
        {R"({"manifest_version": 3, "default_locale": 5})", "\"default_locale\" must be a string"},
        {R"({"manifest_version": 3, "options_ui": "o.html"})", "\"options_ui\" must be an object"},
        {R"({"manifest_version": 3, "options_ui": {"page": 5}})", "\"options_ui.page\" must be a string"},
        {R"({"manifest_version": 3, "options_page": []})", "\"options_page\" must be a string"},
        {R"({"manifest_version": 3, "web_accessible_resources": "x"})",
         "\"web_accessible_resources\" must be a list of strings or of objects with \"resources\""},
        {R"({"manifest_version": 3, "web_accessible_resources": [{"resources": "x.png"}]})",
         "\"web_accessible_resources[0].resources\" must be a list of strings"},
        {R"({"manifest_version": 3, "web_accessible_resources": [{"resources": [], "matches": "<all_urls>"}]})",
         "\"web_accessible_resources[0].matches\" must be a list of strings"},
        {R"({"manifest_version": 3, "web_accessible_resources": [{"resources": [], "matches": ["*.example.com"]}]})",
         "\"web_accessible_resources[0].matches\": Missing \"://\" in match pattern \"*.example.com\""},
        {R"({"manifest_version": 3, "web_accessible_resources": [{"resources": [], "use_dynamic_url": "yes"}]})",
         "\"web_accessible_resources[0].use_dynamic_url\" must be true or false"},
        {R"({"manifest_version": 3, "web_accessible_resources": [{"resources": [], "extension_ids": "*"}]})",
         "\"web_accessible_resources[0].extension_ids\" must be a list of strings"},
        {R"({"manifest_version": 3, "name": 5})", "\"name\" must be a string"},
        {R"({"manifest_version": 3, "version": 1.0})", "\"version\" must be a string"},
        {R"({"manifest_version": 3, "action": "popup.html"})", "\"action\" must be an object"},
        {R"({"manifest_version": 2, "browser_action": {"default_popup": true}})",
         "\"browser_action.default_popup\" must be a string"},
        {R"({"manifest_version": "3"})", "Unsupported \"manifest_version\": only 2 and 3 are supported"},
    };
    // Each case must fail with exactly this text. null counts as a wrong type, and a version given
    // as the string "3" is reported as unsupported, not as a type error.
    for (const auto& [text, error] : cases) {
        auto manifest = parse_manifest(nlohmann::json::parse(text));
        ASSERT_FALSE(manifest.ok()) << text;
        EXPECT_EQ(manifest.error(), error) << text;
    }
}

TEST(ExtensionManifest, PermissionsTheHostCannotUseAreSkipped) {
    auto manifest = parse_manifest(nlohmann::json::parse(R"({"manifest_version": 3,
        "permissions": ["storage", "icons://favicon/"], "host_permissions": ["*://127.0.0.1/*", "about:*", "http://a:x/*"],
        "optional_permissions": ["https://b.test/*"],
        "web_accessible_resources": [{"resources": ["a.png"], "matches": ["<all_urls>"]}, "b.txt"],
        "content_scripts": [{"matches": ["*://127.0.0.1/*"], "exclude_globs": ["*x*"]},
                            {"matches": ["http://localhost:3000/*"]}, {"matches": ["*://127.0.0.1/*"]}]})"));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->permissions, std::vector<std::string>{"storage"});
    ASSERT_EQ(manifest->host_permissions.size(), 1u);
    EXPECT_EQ(manifest->host_permissions[0].text(), "*://127.0.0.1/*");
    EXPECT_EQ(manifest->optional_host_permissions.size(), 1u);
    EXPECT_EQ(manifest->skipped.size(), 3u);
    for (const auto& reason : manifest->skipped) EXPECT_FALSE(reason.empty());
    // Both forms of web_accessible_resources are accepted in one list: an object keeps its
    // matches, and a plain string gives an entry with no matches.
    ASSERT_EQ(manifest->web_accessible.size(), 2u);
    EXPECT_EQ(manifest->web_accessible[0].resources, std::vector<std::string>{"a.png"});
    EXPECT_EQ(manifest->web_accessible[1].resources, std::vector<std::string>{"b.txt"});
    EXPECT_FALSE(manifest->web_accessible[1].matches.has_value());
    // Ports and globs are decided in the page; plain patterns by the engine alone.
    EXPECT_TRUE(manifest->content_scripts[0].needs_guard());
    EXPECT_TRUE(manifest->content_scripts[1].needs_guard());
    EXPECT_FALSE(manifest->content_scripts[2].needs_guard());
}

// Which page origins each web-accessible entry serves: only the origin counts, a leading "/"
// names the same file, and a version 2 list serves every page.
TEST(ExtensionManifest, WebAccessibleResourcesServeTheirMatchesOnly) {
    // Only the origin is compared with each match pattern, so the /only/here* path of the first
    // entry does not narrow it. In this manifest, an absent origin is served only through
    // <all_urls>.
    auto manifest = parse_manifest(nlohmann::json::parse(R"({"manifest_version": 3, "web_accessible_resources": [
        {"resources": ["/viewer.html", "img/*.png"], "matches": ["http://127.0.0.1/only/here*"]},
        {"resources": ["open.txt"], "matches": ["<all_urls>"]},
        {"resources": ["sub.txt"], "matches": ["https://*.example.com/*", "http://localhost:8080/*"]},
        {"resources": ["friends.txt"], "extension_ids": ["other"], "use_dynamic_url": true}]})"));
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    auto v2 = parse_manifest(
        nlohmann::json::parse(R"({"manifest_version": 2, "web_accessible_resources": ["/any.txt"]})"));
    ASSERT_TRUE(v2.ok()) << v2.error();
    struct Case {
        const char* path;
        std::optional<std::string> origin;
        bool served;
    };
    const Case cases[] = {
        {"viewer.html", "http://127.0.0.1", true},   {"viewer.html", "http://127.0.0.1:3000", true},
        {"viewer.html", "https://127.0.0.1", false}, {"viewer.html", "http://localhost", false},
        {"viewer.html", std::nullopt, false},        {"img/a.png", "http://127.0.0.1", true},
        {"img/a.gif", "http://127.0.0.1", false},    {"open.txt", std::nullopt, true},
        {"open.txt", "http://localhost:1234", true}, {"sub.txt", "https://a.example.com", true},
        {"sub.txt", "https://example.com", true},    {"sub.txt", "http://a.example.com", false},
        {"sub.txt", "http://localhost:8080", true},  {"sub.txt", "http://localhost:8081", false},
        {"friends.txt", "http://127.0.0.1", false},  {"other.txt", "http://127.0.0.1", false},
    };
    // A path counts as served when any entry of the manifest serves it.
    auto served = [](const Manifest& m, const std::string& path, const std::optional<std::string>& origin) {
        for (const auto& entry : m.web_accessible)
            if (entry.serves(path, origin)) return true;
        return false;
    };
    for (const auto& c : cases)
        EXPECT_EQ(served(*manifest, c.path, c.origin), c.served) << c.path << " " << c.origin.value_or("-");
    // A version 2 list of strings serves its files to any origin and to none, but no other file.
    EXPECT_TRUE(served(*v2, "any.txt", std::nullopt));
    EXPECT_TRUE(served(*v2, "any.txt", "http://127.0.0.1"));
    EXPECT_FALSE(served(*v2, "else.txt", "http://127.0.0.1"));
}

// Records without a page get no item, so a list of only such records gives none. The others keep
// their order, with "extension_settings:" before the id and the name as title.
TEST(ExtensionMenu, OnlyExtensionsWithAPage) {
    EXPECT_TRUE(vorn::extensions::extension_menu_items({{"a", "A", std::nullopt}}).empty());
    auto items = vorn::extensions::extension_menu_items(
        {{"a", "A", std::nullopt}, {"b", "Bee", "popup.html"}, {"c", "Sea", "o.html"}});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "extension_settings:b");
    EXPECT_EQ(items[0].title, "Bee");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_TRUE(items[0].accelerator.empty());
    EXPECT_EQ(items[1].id, "extension_settings:c");
}

}
}
