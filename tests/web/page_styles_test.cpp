// The style injector and the styles script in the engine: adopted sheets on pages whose policy
// blocks inline styles, import rules keeping their blocked element, one result per id, and the
// per-site rules chosen by host.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "stub_bridge.h"
#include "util/assets.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// The Mac agent turns on the Mac-only margin for #page-header in the top padding rules, and the
// Linux agent leaves it out.
const char* kMacAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.0 "
    "Safari/605.1.15";
const char* kLinuxAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/26.0 Safari/605.1.15";

// Config goes into every frame, while the bridge, style injector, event and styles scripts go only
// into the top frame.
WebFixtureOptions styled(const std::string& config_json = "{}", const char* agent = kLinuxAgent) {
    WebFixtureOptions options;
    options.scripts = {
        {config_script(config_json), Frames::All},
        {stub_bridge_script(), Frames::Top},
        {std::string(vorn::assets::text("scripts/style_injector.js")), Frames::Top},
        {std::string(vorn::assets::text("scripts/event.js")), Frames::Top},
        {std::string(vorn::assets::text("scripts/styles.js")), Frames::Top},
    };
    // The agent is captured by value, since the lambda runs when the fixture sets up its settings.
    options.configure_settings = [agent](WebKitSettings* settings) { webkit_settings_set_user_agent(settings, agent); };
    return options;
}

// The text of the rules injected under `id`, whether as an element or as an adopted sheet.
std::string rules_of(WebFixture& page, const std::string& id) {
    // Looks for an element with the id first and otherwise joins the rules of every adopted sheet
    // (rules with newlines, sheets with '|'); js() returns the text JSON-quoted.
    return page.js(
        "(() => { const e = document.getElementById(" + js_quote(id) +
        "); if (e) return 'element: ' + e.textContent;"
        " const s = [...document.adoptedStyleSheets].map((s) => [...s.cssRules].map((r) => r.cssText).join('\\n'));"
        " return s.length ? 'adopted: ' + s.join('|') : 'none'; })()");
}

// strict.html sends style-src 'self', which blocks inline style elements; open.html sends no
// policy.
struct PageStyles : ::testing::Test {
    LoopbackServer server;
    void SetUp() override {
        server.route("/strict.html", [](const Request&) {
            Response response;
            response.body =
                "<!doctype html><html><head><title>strict</title></head><body><p id=text>text</p></body></html>";
            response.headers = {{"Content-Security-Policy", "style-src 'self'"}};
            return response;
        });
        server.serve("/open.html", "<!doctype html><html><head></head><body><p id=text>text</p></body></html>");
    }
};

// Under the policy, injected styles become adopted sheets.
TEST_F(PageStyles, ABlockedStyleGoesInAsAnAdoptedSheet) {
    WebFixture page(styled());
    ASSERT_TRUE(page.load(server.url("/strict.html")));
    // The styles script's own rules took that route.
    EXPECT_EQ(rules_of(page, "vorn-content-style"),
              "\"adopted: html::-webkit-scrollbar { display: none !important; }\"");
    // The injector returns a CSSStyleSheet, adds no element with the id, and its rules apply.
    EXPECT_EQ(page.js("(() => { const r = __VORN_INJECT_STYLE__('#text { color: rgb(1, 2, 3); }', 'vorn-test');"
                      " return [r instanceof CSSStyleSheet, !!document.getElementById('vorn-test'),"
                      " getComputedStyle(text).color]; })()"),
              "[true,false,\"rgb(1, 2, 3)\"]");
    // The same id again: the same sheet, nothing added.
    EXPECT_EQ(
        page.js(
            "(() => { const before = document.adoptedStyleSheets.length;"
            " const again = __VORN_INJECT_STYLE__('#text { color: red; }', 'vorn-test');"
            " return [again === document.adoptedStyleSheets[before - 1], document.adoptedStyleSheets.length === before,"
            " getComputedStyle(text).color]; })()"),
        "[true,true,\"rgb(1, 2, 3)\"]");
    // Once the page drops the sheet, the id is free again.
    EXPECT_EQ(page.js("(() => { document.adoptedStyleSheets = []; const r = __VORN_INJECT_STYLE__('#text { color: "
                      "rgb(4, 5, 6); }',"
                      " 'vorn-test'); return [r instanceof CSSStyleSheet, getComputedStyle(text).color]; })()"),
              "[true,\"rgb(4, 5, 6)\"]");
}

// Constructed sheets do not load @import rules, so CSS with a real @import, in any case or
// escaped, keeps its blocked style element (connected, with a null sheet); @import inside comments
// or strings, or a longer at-keyword, is adopted.
TEST_F(PageStyles, AnImportRuleKeepsTheBlockedElement) {
    WebFixture page(styled());
    ASSERT_TRUE(page.load(server.url("/strict.html")));
    struct Case {
        const char* css;
        bool adopted;
    };
    const Case cases[] = {
        {"@import url(other.css); #text { color: red; }", false},
        {"@IMPORT 'other.css';", false},
        {"@\\69mport 'other.css';", false},
        {"@\\000069 mport 'other.css';", false},
        {"@im\\port 'other.css';", false},
        {"/* @import 'x.css'; */ #text { color: red; }", true},
        {"#text::after { content: \"@import\"; }", true},
        {"#text::after { content: '\\'@import'; }", true},
        {"@imports x; #text { color: red; }", true},
        {"@media screen { #text { color: red; } } /* unclosed @import", true},
    };
    // Without an id, each case is injected on its own and cannot reuse an earlier result.
    for (const auto& c : cases) {
        auto answer = page.js("(() => { const r = __VORN_INJECT_STYLE__(" + js_quote(c.css) +
                              "); return r instanceof CSSStyleSheet ? 'adopted' :"
                              " [r.tagName, r.isConnected, r.sheet === null].join(); })()");
        EXPECT_EQ(answer, c.adopted ? "\"adopted\"" : "\"STYLE,true,true\"") << c.css;
    }
}

// With no policy the injector adds a style element to the head and returns that same element for a
// repeated id, leaving one element with that id.
TEST_F(PageStyles, WithoutAPolicyTheStyleElementStays) {
    WebFixture page(styled());
    ASSERT_TRUE(page.load(server.url("/open.html")));
    EXPECT_EQ(page.js("(() => { const r = __VORN_INJECT_STYLE__('#text { color: rgb(7, 8, 9); }', 'vorn-test');"
                      " const again = __VORN_INJECT_STYLE__('#text { color: red; }', 'vorn-test');"
                      " return [r.tagName, r.parentNode === document.head, again === r, getComputedStyle(text).color,"
                      " document.querySelectorAll('#vorn-test').length]; })()"),
              "[\"STYLE\",true,true,\"rgb(7, 8, 9)\",1]");
    EXPECT_EQ(rules_of(page, "vorn-content-style"),
              "\"element: html::-webkit-scrollbar { display: none !important; }\"");
    // Without hide_title_bar no top padding style is added.
    EXPECT_EQ(page.js("!!document.getElementById('vorn-top-padding-style')"), "false");
}

// A listed host matches itself and its subdomains, but not a host that only ends in the same
// letters; other hosts get only the scrollbar rule.
TEST_F(PageStyles, SiteRulesFollowTheHostAndItsSubdomains) {
    struct Case {
        const char* address;
        const char* expected;  // a piece of the content rules, or none
    };
    const Case cases[] = {
        {"https://www.youtube.com/watch", "ytd-ad-slot-renderer"},
        {"https://youtube.com/", "ytd-ad-slot-renderer"},
        {"https://x.com/home", "sidebarColumn"},
        {"https://box.com/", nullptr},
        {"https://notyoutube.com/", nullptr},
        {"https://news.ycombinator.com/item", "#hnmain"},
    };
    for (const auto& c : cases) {
        WebFixture page(styled());
        // The address is the base URL of the loaded HTML, so the styles script sees that host.
        ASSERT_TRUE(page.load_html("<!doctype html><html><head></head><body><p>site</p></body></html>", c.address));
        auto rules = rules_of(page, "vorn-content-style");
        if (c.expected) EXPECT_NE(rules.find(c.expected), std::string::npos) << c.address << ": " << rules;
        else EXPECT_EQ(rules, "\"element: html::-webkit-scrollbar { display: none !important; }\"") << c.address;
    }
}

// hide_title_bar adds the top padding style with the drag strip; on the Mac agent it also adds the
// margin for #page-header.
TEST_F(PageStyles, HiddenTitleBarAddsTheDragStripAndOnMacTheSitesRoom) {
    const std::string html = "<!doctype html><html><head></head><body><p>site</p></body></html>";
    {
        // With site_styles off, the title bar rules still come first with the Mac margin.
        WebFixture page(styled("{\"hide_title_bar\": true, \"site_styles\": false}", kMacAgent));
        ASSERT_TRUE(page.load_html(html, "https://chatgpt.com/"));
        auto top = rules_of(page, "vorn-top-padding-style");
        EXPECT_EQ(top.rfind("\"element: #page-header { margin-left: 84px !important; }\\n#vorn-top-dom {", 0), 0u)
            << top;
        EXPECT_NE(top.find("-webkit-app-region: drag"), std::string::npos);
        // Site styles off: the scrollbar is still hidden, the site's content rules are not added.
        WebFixture youtube(styled("{\"hide_title_bar\": true, \"site_styles\": false}", kMacAgent));
        ASSERT_TRUE(youtube.load_html(html, "https://www.youtube.com/"));
        EXPECT_EQ(rules_of(youtube, "vorn-content-style"),
                  "\"element: html::-webkit-scrollbar { display: none !important; }\"");
        // The strip itself is made by the page behaviour script and takes the look.
        EXPECT_EQ(page.js("(() => { const s = getComputedStyle(document.getElementById('vorn-top-dom'));"
                          " return [s.position, s.height, s.zIndex, s.cursor]; })()"),
                  "[\"fixed\",\"20px\",\"99999\",\"grab\"]");
    }
    {
        // On the Linux agent the rules begin directly with #vorn-top-dom, with no margin rule.
        WebFixture page(styled("{\"hide_title_bar\": true}", kLinuxAgent));
        ASSERT_TRUE(page.load_html(html, "https://chatgpt.com/"));
        auto top = rules_of(page, "vorn-top-padding-style");
        EXPECT_EQ(top.rfind("\"element: #vorn-top-dom {", 0), 0u) << top;
    }
}

}
