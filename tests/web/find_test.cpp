// The find bar's page script in the real engine: matching, counting, skipped text, re-searches
// after page changes and the page's keys.
#include <gtest/gtest.h>

#include <string>

#include "loopback_server.h"
#include "util/assets.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

WebFixtureOptions find_page(const std::string& user_agent = "") {
    WebFixtureOptions options;
    options.scripts = {{"window.vornConfig = {\"enable_find\": true};", Frames::Top},
                       {std::string(assets::text("scripts/style_injector.js")), Frames::Top},
                       {std::string(assets::text("scripts/find.js")), Frames::Top}};
    if (!user_agent.empty())
        options.configure_settings = [user_agent](WebKitSettings* settings) {
            webkit_settings_set_user_agent(settings, user_agent.c_str());
        };
    return options;
}

// The text of the active match, whichever way it is drawn.
const char* kActiveText =
    "(() => { if (window.CSS && CSS.highlights && CSS.highlights.get('vorn-find-active'))"
    " return [...CSS.highlights.get('vorn-find-active')][0].toString();"
    " const mark = document.querySelector('mark[data-vorn-find-active]'); return mark ? mark.textContent : null; })()";

class Find : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ensure_gtk()); }

    void show(WebFixture& page, const std::string& body, const std::string& lang = "") {
        std::string html = "<!doctype html><html" + (lang.empty() ? "" : " lang=\"" + lang + "\"") + "><body>" + body +
                           "</body></html>";
        server.serve("/page" + std::to_string(++pages), html);
        ASSERT_TRUE(page.load(server.url("/page" + std::to_string(pages))));
    }
    // Searches `text` and waits for the search's last slice.
    std::string search(WebFixture& page, const std::string& text) {
        return page.js_async("vornFind.search(" + js_quote(text) +
                             ");"
                             " while (vornFind.getState().searching) await new Promise((r) => setTimeout(r, 0));"
                             " const s = vornFind.getState(); return [s.matchCount, s.activeIndex, s.truncated];");
    }
    std::string counter(WebFixture& page) {
        return page.js("document.querySelector('[data-vorn-find-counter]').textContent");
    }

    LoopbackServer server;
    int pages = 0;
};

TEST_F(Find, MatchesCountedWithinOneTextNodeAndOutsideSkippedElements) {
    WebFixture page(find_page());
    struct Case {
        const char* body;
        const char* query;
        const char* result;  // [matchCount, activeIndex, truncated]
    } cases[] = {
        {"<p>aaaa</p>", "aa", "[2,0,false]"},
        {"<p>Apple apple APPLE</p>", "apple", "[3,0,false]"},
        {"<p><b>hel</b>lo</p>", "hello", "[0,-1,false]"},
        {"<p>word</p><input value=word><textarea>word</textarea><div contenteditable=true>word</div>"
         "<div hidden>word</div><div aria-hidden=true>word</div><script>var word;</script><style>.word{}</style>"
         "<noscript>word</noscript><select><option>word</option></select><p style='display:none'>word</p>",
         "word", "[2,0,false]"},
        {"<p>nothing here</p>", "", "[0,-1,false]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        show(page, c.body);
        EXPECT_EQ(search(page, c.query), c.result);
    }
}

TEST_F(Find, AThousandAndOneMatchesShowTheCapAndNoResultsSaysSo) {
    WebFixture page(find_page());
    std::string body;
    for (int i = 0; i < 1001; ++i) body += "<span>needle </span>";
    show(page, body);
    page.js("vornFind.open(); 0");
    EXPECT_EQ(search(page, "needle"), "[1000,0,true]");
    EXPECT_EQ(counter(page), "\"1/1000+\"");
    search(page, "haystack");
    EXPECT_EQ(counter(page), "\"0/0\"");
    EXPECT_EQ(page.js("document.querySelector('[data-vorn-find-status]').textContent"), "\"No results\"");
    // The panel's own text never matches.
    EXPECT_EQ(search(page, "Find"), "[0,-1,false]");
}

TEST_F(Find, TextWhoseLowerCaseIsLongerStillMatchesAtItsOwnOffsets) {
    WebFixture page(find_page());
    show(page, "<p>İİİ İstanbul abc</p>");
    EXPECT_EQ(search(page, "abc"), "[1,0,false]");
    EXPECT_EQ(page.js(kActiveText), "\"abc\"");
    EXPECT_EQ(search(page, "İstanbul"), "[1,0,false]");
    EXPECT_EQ(page.js(kActiveText), "\"İstanbul\"");
    // In a Turkish page İ lower-cases to a plain i.
    show(page, "<p>İzmir izmir</p>", "tr");
    EXPECT_EQ(search(page, "izmir"), "[2,0,false]");
    EXPECT_EQ(page.js(kActiveText), "\"İzmir\"");
}

TEST_F(Find, NextAndPreviousWrapAndTheFirstEnterSearchesBeforeTheDelay) {
    WebFixture page(find_page());
    // One text node: the search's first slice, which takes at least one node however slow the
    // machine, finds all three before the Enter steps.
    show(page, "<p>one cat, two cat, three cat</p>");
    page.js(
        "vornFind.open(); const f = document.querySelector('#vorn-find-panel input'); f.value = 'cat';"
        " f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})); 0");
    EXPECT_EQ(page.js("vornFind.getState().activeIndex"), "1");
    EXPECT_EQ(page.js("vornFind.previous().activeIndex"), "0");
    EXPECT_EQ(page.js("vornFind.previous().activeIndex"), "2");
    EXPECT_EQ(page.js("vornFind.next().activeIndex"), "0");
    EXPECT_EQ(counter(page), "\"1/3\"");
    EXPECT_EQ(page.js("(() => { const s = getComputedStyle(document.getElementById('vorn-find-panel'));"
                      " return [s.position, s.display, s.top, s.right]; })()"),
              "[\"fixed\",\"flex\",\"14px\",\"14px\"]");
    // Closed and opened again: the same text is searched again.
    EXPECT_EQ(page.js("vornFind.close().matchCount"), "0");
    EXPECT_EQ(page.js("vornFind.open().matchCount"), "3");
}

TEST_F(Find, ARe_searchAfterThePageChangedKeepsTheActiveMatch) {
    WebFixture page(find_page());
    show(page, "<div id=list><p>alpha cat</p><p id=beta>beta cat</p><p>gamma cat</p></div>");
    page.js("vornFind.open(); 0");
    // A step while the search runs moves among the matches found so far, so it ends first.
    EXPECT_EQ(search(page, "cat"), "[3,0,false]");
    EXPECT_EQ(page.js("vornFind.next().activeIndex"), "1");
    // A new match before the active one: the active match stays on "beta cat".
    page.js("const p = document.createElement('p'); p.textContent = 'first cat'; list.prepend(p); 0");
    ASSERT_TRUE(page.wait_until("vornFind.getState().matchCount === 4"));
    EXPECT_EQ(page.js("vornFind.getState().activeIndex"), "2");
    EXPECT_EQ(page.js("(() => { const r = " + std::string(kActiveText) + "; return r; })()"), "\"cat\"");
    EXPECT_EQ(counter(page), "\"3/4\"");
    // The active match goes away: the first one becomes active.
    page.js("beta.remove(); 0");
    ASSERT_TRUE(page.wait_until("vornFind.getState().matchCount === 3"));
    EXPECT_EQ(page.js("vornFind.getState().activeIndex"), "0");
}

// A page far larger than one slice of a search: the search reports while it runs, ends with the
// same result a search at once would give, and a new search ends the one still running.
TEST_F(Find, ALargePageIsSearchedInSlicesAndANewSearchEndsTheRunningOne) {
    WebFixture page(find_page());
    // About 17 MB of text in 100000 paragraphs, made by the page itself.
    show(page,
         "<div id=big></div><script>"
         "const chunk = '<p>' + 'lorem ipsum dolor sit amet '.repeat(6) + '</p>';"
         "big.innerHTML = chunk.repeat(50000) + '<p id=middle>a zebra in the middle</p>' + chunk.repeat(50000)"
         " + '<p id=last>the last zebra and a quagga</p>';"
         "</script>");
    auto summary =
        "(() => { const s = vornFind.getState(); return [s.query, s.matchCount, s.activeIndex, s.truncated]; })()";
    EXPECT_EQ(page.js("vornFind.search('zebra').searching"), "true");
    ASSERT_TRUE(page.wait_until("!vornFind.getState().searching", 60s));
    EXPECT_EQ(page.js(summary), "[\"zebra\",2,0,false]");
    EXPECT_EQ(page.js("[...CSS.highlights.get('vorn-find-active')][0].startContainer.parentElement.id"), "\"middle\"");
    EXPECT_EQ(page.js("CSS.highlights.get('vorn-find-match').size"), "2");

    // The running search is ended by the next: only the last one's matches count.
    EXPECT_EQ(page.js("vornFind.search('zebra'); vornFind.search('quagga').searching"), "true");
    ASSERT_TRUE(page.wait_until("!vornFind.getState().searching", 60s));
    EXPECT_EQ(page.js(summary), "[\"quagga\",1,0,false]");
    EXPECT_EQ(page.js("CSS.highlights.get('vorn-find-match').size"), "1");

    // A common word stops at the cap, early.
    page.js("vornFind.search('LOREM'); 0");
    ASSERT_TRUE(page.wait_until("!vornFind.getState().searching", 60s));
    EXPECT_EQ(page.js(summary), "[\"LOREM\",1000,0,true]");
}

// Find decides on a key in a timer of its own; the page's timer for a later key runs after it.
const std::string kKeysSeenLater =
    "<script>window.keysSeen = []; addEventListener('keydown', e => setTimeout(() => keysSeen.push(e.key), "
    "0));</script>";

void expect_closed_after_a_later_key(WebFixture& page) {
    page.key_tap(GDK_KEY_x);
    ASSERT_TRUE(page.wait_until("keysSeen.includes('x')"));
    EXPECT_EQ(page.js("vornFind.getState().isOpen"), "false");
}

TEST_F(Find, ControlKeysOpenAndStepUnlessThePageOrAMacTakesThem) {
    {
        WebFixture page(find_page());
        show(page, "<p>one cat</p><p>two cat</p>");
        page.key_tap(GDK_KEY_f, GDK_CONTROL_MASK);
        ASSERT_TRUE(page.wait_until("vornFind.getState().isOpen"));
        EXPECT_EQ(page.js("document.getElementById('vorn-find-panel').getAttribute('data-visible')"), "\"true\"");
        page.js("vornFind.search('cat'); 0");
        page.key_tap(GDK_KEY_g, GDK_CONTROL_MASK);
        EXPECT_TRUE(page.wait_until("vornFind.getState().activeIndex === 1"));
        page.key_tap(GDK_KEY_G, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        EXPECT_TRUE(page.wait_until("vornFind.getState().activeIndex === 0"));
    }
    {
        WebFixture page(find_page());
        show(page,
             "<p>own find</p><script>addEventListener('keydown', e => { if (e.ctrlKey && e.key === 'f')"
             " { e.preventDefault(); window.ownFind = true; } });</script>" +
                 kKeysSeenLater);
        page.key_tap(GDK_KEY_f, GDK_CONTROL_MASK);
        ASSERT_TRUE(page.wait_until("window.ownFind === true"));
        expect_closed_after_a_later_key(page);
    }
    {
        WebFixture page(find_page("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15"));
        show(page, std::string("<p>mac</p>") + kKeysSeenLater);
        EXPECT_EQ(page.js("vornFind.getFindShortcutAction(new KeyboardEvent('keydown', {key: 'f', ctrlKey: true}))"),
                  "\"\"");
        page.key_tap(GDK_KEY_f, GDK_CONTROL_MASK);
        expect_closed_after_a_later_key(page);
    }
}

TEST_F(Find, WithoutTheSwitchTheStateSaysDisabled) {
    WebFixtureOptions options;
    options.scripts = {{std::string(assets::text("scripts/find.js")), Frames::Top}};
    WebFixture page(options);
    show(page, "<p>x</p>");
    EXPECT_EQ(page.js("vornFind.getState().enabled"), "false");
}

}
}
