// The theme and title-bar colour scripts in the engine, against the stand-in bridge: which
// mode a page declares and when it is sent, and which colour the page's top edge has.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/invoke/dispatcher.h"
#include "app_harness.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "stub_bridge.h"
#include "util/assets.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// The stub bridge comes before theme.js and title_bar_color.js, so their calls land in the stub.
// answers is a script object keyed by command, such as a getter or an error text.
std::vector<UserScript> scripts(const std::string& answers = "{}") {
    return {
        {console_recorder_script(), Frames::Top},  // from the first script on
        {config_script("{}"), Frames::All},
        {stub_bridge_script(answers), Frames::Top},
        {std::string(vorn::assets::text("scripts/theme.js")), Frames::Top},
        {std::string(vorn::assets::text("scripts/title_bar_color.js")), Frames::Top},
    };
}

// COMMAND is a placeholder that calls_of replaces with a quoted command name.
const char* kCalls = "__vornStubCalls.filter((c) => c.command === COMMAND).map((c) => c.args)";

std::string calls_of(WebFixture& page, const std::string& command) {
    std::string expression = kCalls;
    // Seven is the length of "COMMAND"; only its first occurrence is replaced, with the name as a
    // script string literal.
    expression.replace(expression.find("COMMAND"), 7, js_quote(command));
    return page.js(expression);
}

// The colours sent, as "red,green,blue" texts.
std::string colours_sent(WebFixture& page) {
    // A '?' is appended when the call's args have anything other than exactly three keys, so an
    // extra or missing field shows up in the comparison.
    return page.js(
        "__vornStubCalls.filter((c) => c.command === 'set_title_bar_color')"
        ".map(({args}) => [args.red, args.green, args.blue].join() + (Object.keys(args).length === 3 ? '' : '?'))");
}

struct ThemeScript : ::testing::Test {
    LoopbackServer server;
};

TEST_F(ThemeScript, APageTurningDarkAfterTwoSecondsIsSentWithinTheSettleDelay) {
    server.serve("/late.html",
                 "<!doctype html><body><p>late</p><script>setTimeout(() => { window.darkAt = performance.now();"
                 " document.body.classList.add('dark'); }, 2000);</script></body>");
    // The getter records sentAt at the moment the stub reads its answer, that is, when the theme
    // call reaches the bridge.
    WebFixture page(scripts("{update_theme_mode: {get value() { window.sentAt = performance.now(); return null; }}}"));
    ASSERT_TRUE(page.load(server.url("/late.html")));
    ASSERT_TRUE(page.wait_until("window.sentAt !== undefined", 5s));
    // Only one call, dark, is expected: the page declared nothing at load.
    EXPECT_EQ(calls_of(page, "update_theme_mode"), "[{\"mode\":\"dark\"}]");
    // For example, dark at 2000 ms and sent at 2250 ms gives 250, inside the 190 to 600 ms window.
    auto delay = std::stod(page.js("sentAt - darkAt"));
    EXPECT_GE(delay, 190);
    EXPECT_LE(delay, 600);
}

TEST_F(ThemeScript, WhatThePageDeclares) {
    struct Case {
        const char* html_attributes;
        const char* body_attributes;
        const char* sent;
    };
    // A body's declaration wins over the html element's (light html with dark body gives dark).
    // Values that are neither light nor dark, such as sepia or darkish, send nothing.
    const Case cases[] = {
        {"", "", "[]"},
        {"class=\"light\"", "", "[{\"mode\":\"light\"}]"},
        {"data-theme=\"dark\"", "", "[{\"mode\":\"dark\"}]"},
        {"class=\"light\"", "class=\"dark\"", "[{\"mode\":\"dark\"}]"},
        {"style=\"color-scheme: dark\"", "", "[{\"mode\":\"dark\"}]"},
        {"", "data-theme=\"light\"", "[{\"mode\":\"light\"}]"},
        {"data-theme=\"sepia\"", "class=\"darkish\"", "[]"},
    };
    // After the first check the page turns dark, on a timer of the same delay started later: the
    // call it brings comes after whatever the first check sent.
    const char* turns_dark_later =
        "<script>document.addEventListener('DOMContentLoaded', () => setTimeout(() =>"
        " document.documentElement.setAttribute('data-theme', 'dark'), 500));</script>";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.html_attributes) + " " + c.body_attributes);
        server.serve("/page.html", std::string("<!doctype html><html ") + c.html_attributes + "><body " +
                                       c.body_attributes + "><p>page</p>" + turns_dark_later + "</body></html>");
        // A fresh page for each case, so calls from an earlier case are not counted; the path is
        // simply served again.
        WebFixture page(scripts());
        ASSERT_TRUE(page.load(server.url("/page.html")));
        auto sent = nlohmann::json::parse(c.sent);
        // Every case also expects the trailing dark from turns_dark_later; for example, the
        // class="light" case waits for two calls: light, then dark.
        sent.push_back({{"mode", "dark"}});
        ASSERT_TRUE(page.wait_until("__vornStubCalls.filter((c) => c.command === 'update_theme_mode').length >= " +
                                    std::to_string(sent.size())));
        EXPECT_EQ(nlohmann::json::parse(calls_of(page, "update_theme_mode")), sent);
    }
}

TEST_F(ThemeScript, ABurstOfChangesIsOneCheckAndARefusalIsLogged) {
    server.serve("/page.html", "<!doctype html><html class=\"light\"><body><p>page</p></body></html>");
    // The stub refuses every theme call, so each one should log the refusal.
    WebFixture page(scripts("{update_theme_mode: {error: 'Command update_theme_mode not allowed by ACL'}}"));
    ASSERT_TRUE(page.load(server.url("/page.html")));
    const std::string theme_calls = "__vornStubCalls.filter((c) => c.command === 'update_theme_mode').length";
    ASSERT_TRUE(page.wait_until(theme_calls + " === 1"));
    // The loop's last pass (i = 4) sets 'dark', so the burst's single check sends dark.
    page.js(
        "for (let i = 0; i < 5; i++) document.documentElement.className = i % 2 ? 'light' : 'dark';"
        " document.body.querySelector('p').className = 'light'; 0");
    ASSERT_TRUE(page.wait_until(theme_calls + " === 2"));
    // A later change is checked after the burst's one check: nothing came in between.
    page.js("document.documentElement.className = 'light'; 0");
    ASSERT_TRUE(page.wait_until(theme_calls + " === 3"));
    EXPECT_EQ(calls_of(page, "update_theme_mode"), "[{\"mode\":\"light\"},{\"mode\":\"dark\"},{\"mode\":\"light\"}]");
    // Three refused calls give three identical log lines.
    ASSERT_TRUE(page.wait_until("consoleLines.filter((l) => l.includes('[Vorn]')).length === 3"));
    const std::string refused =
        "\"log: [Vorn] Failed to update the theme mode: Command update_theme_mode not allowed by ACL\"";
    EXPECT_EQ(page.js("consoleLines.filter((l) => l.includes('[Vorn]'))"),
              "[" + refused + "," + refused + "," + refused + "]");
}

TEST_F(ThemeScript, ThroughTheRealBridgeTheWindowTurnsDark) {
    server.serve("/page.html", "<!doctype html><html class=light><body><p>page</p></body></html>");
    vorn::kiln::Builder builder;
    // The real invoke handler replaces the stub, so the theme must reach the window itself.
    builder.invoke_handler(vorn::invoke::invoke_handler);
    run_app(builder, [&](vorn::kiln::App app) {
        auto window = vorn::kiln::WindowBuilder(app, "vorn", vorn::kiln::WebviewUrl::external(server.url("/page.html")))
                          .initialization_script(std::string(vorn::assets::text("scripts/bridge.js")), false)
                          .initialization_script(std::string(vorn::assets::text("scripts/theme.js")), false)
                          .build();
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(wait_loaded(window->webview()));
        // Polls window->theme() for up to 3 s; a theme read that fails counts as not yet.
        auto theme_is = [&](vorn::kiln::Theme wanted) {
            return run_until(
                [&] {
                    auto theme = window->theme();
                    return theme.ok() && *theme == wanted;
                },
                3s);
        };
        EXPECT_TRUE(theme_is(vorn::kiln::Theme::Light));
        ASSERT_TRUE(eval_in(window->webview(), "document.documentElement.className = 'dark'; 0").ok());
        EXPECT_TRUE(theme_is(vorn::kiln::Theme::Dark));
    });
}

struct TitleBarColour : ::testing::Test {
    LoopbackServer server;

    // The colours sent for a page whose top edge is painted by `top_html` inside a body of
    // `body_style`, up to the check after its load event.
    std::string colour_for(const std::string& body_style, const std::string& top_html, const std::string& head = "") {
        // Zero margins and 60 px absolute bars at top 0 make the bars' colours the page's top
        // edge.
        server.serve("/page.html", "<!doctype html><html><head>" + head +
                                       "<style>html, body { margin: 0; } .bar { position: absolute; top: 0;"
                                       " height: 60px; }</style></head><body style=\"" +
                                       body_style + "\">" + top_html + kCoveredLater + "</body></html>");
        WebFixture page(scripts());
        // The scheme is the process's: a case before may have left it dark.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
        EXPECT_TRUE(page.load(server.url("/page.html")));
        // The marker colour 7,77,177 comes from kCoveredLater after the load's check, so every
        // earlier colour is already recorded once it appears. On timeout, the returned text can
        // match no expected list and shows what was sent.
        if (!page.wait_until("__vornStubCalls.some(({command, args}) => command === 'set_title_bar_color' &&"
                             " [args.red, args.green, args.blue].join() === '7,77,177')"))
            return "<the later colour never came: " + colours_sent(page) + ">";
        auto sent = nlohmann::json::parse(colours_sent(page));
        EXPECT_EQ(sent.back(), "7,77,177") << sent.dump();
        // Drops the marker; for example, ["0,200,0","7,77,177"] becomes ["0,200,0"].
        sent.erase(sent.end() - 1);
        return sent.dump();
    }

    // After the load event's check, a bar of a colour no case uses covers the top edge, on a timer
    // of the same delay started after that check's: its colour comes after whatever the load sent.
    static constexpr const char* kCoveredLater =
        "<script>document.addEventListener('DOMContentLoaded', () => addEventListener('load', () =>"
        " setTimeout(() => { const bar = document.createElement('div'); bar.style.cssText ="
        " 'position:fixed;top:0;left:0;width:100%;height:10px;z-index:2147483647;background:rgb(7,77,177)';"
        " document.body.appendChild(bar); document.documentElement.classList.add('covered'); }, 150)));</script>";
};

TEST_F(TitleBarColour, SampledAlongTheTopEdge) {
    struct Case {
        const char* what;
        std::string body_style;
        std::string top_html;
        const char* sent;
    };
    // The side bar case expects the wider main area, hsl(0 0% 95%), which is 242,242,242. The
    // translucent header yields the body's opaque colour, and an unpainted edge sends nothing.
    const Case cases[] = {
        {"three colours: the middle one", "",
         "<div class=bar style='left:0;width:33%;background:rgb(200,0,0)'></div>"
         "<div class=bar style='left:33%;width:34%;background:rgb(0,200,0)'></div>"
         "<div class=bar style='left:67%;width:33%;background:rgb(0,0,200)'></div>",
         "[\"0,200,0\"]"},
        {"a side bar: the main area", "",
         "<div class=bar style='left:0;width:30%;background:#123456'></div>"
         "<div class=bar style='left:30%;width:70%;background:hsl(0 0% 95%)'></div>",
         "[\"242,242,242\"]"},
        {"a half-transparent header: its opaque ancestor", "background: rgb(10, 20, 30)",
         "<header class=bar style='left:0;width:100%;background:rgba(255,0,0,0.4)'></header>", "[\"10,20,30\"]"},
        {"nothing painted", "", "<p>plain</p>", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(colour_for(c.body_style, c.top_html), c.sent) << c.what;
}

TEST_F(TitleBarColour, ThemeColourMetaOnlyForTheSchemeInUse) {
    // colour_for turns off the preference for a dark theme, so a meta limited to the dark scheme
    // sends nothing.
    EXPECT_EQ(colour_for("", "", "<meta name=theme-color media='(prefers-color-scheme: dark)' content='#111111'>"),
              "[]");
    // The invalid meta is passed over, and the one matching the light scheme gives 1,2,3.
    EXPECT_EQ(colour_for("", "",
                         "<meta name=theme-color media='(prefers-color-scheme: dark)' content='#111111'>"
                         "<meta name=theme-color content='not a colour'>"
                         "<meta name=theme-color media='(prefers-color-scheme: light)' content='rgb(1 2 3)'>"),
              "[\"1,2,3\"]");
}

TEST_F(TitleBarColour, AnUnchangedColourIsSentOnceAndARefusalWarnsOnce) {
    // The page turns light once one poll has been checked, on timers of the same delays started
    // after the poll's: its colour comes after whatever the load, resize events and the poll sent.
    server.serve("/page.html",
                 "<!doctype html><html style='background:rgb(5,5,5)'><body><p>page</p>"
                 "<script>document.addEventListener('DOMContentLoaded', () => setTimeout(() => setTimeout(() => {"
                 " document.documentElement.style.background = 'rgb(250, 250, 250)'; }, 150), 1500));</script>"
                 "</body></html>");
    // The stub refuses every title-bar colour call, yet the test expects only one warning.
    WebFixture page(scripts("{set_title_bar_color: {error: 'Command set_title_bar_color not allowed by ACL'}}"));
    ASSERT_TRUE(page.load(server.url("/page.html")));
    ASSERT_TRUE(page.wait_until("__vornStubCalls.length >= 2", 5s));
    // Although the load, resize events and the poll each check, the unchanged 5,5,5 is sent only
    // once before the change to 250.
    EXPECT_EQ(colours_sent(page), "[\"5,5,5\",\"250,250,250\"]");
    page.js("document.documentElement.style.background = 'rgb(5, 5, 5)'; 0");
    // Going back to 5,5,5 is a change from 250, so it is sent, making exactly three calls.
    ASSERT_TRUE(page.wait_until("__vornStubCalls.length === 3", 2s));
    EXPECT_EQ(page.js("consoleLines.filter((l) => l.includes('[Vorn]'))"),
              "[\"warn: [Vorn] Failed to color the title bar: Command set_title_bar_color not allowed by ACL\"]");
}

}
