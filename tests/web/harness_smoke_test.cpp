// Proves the web harness itself: real engine, injected scripts in order, two origins, results read back.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// Runs only in subframes. At DOMContentLoaded it posts its origin, __seen, and the typeof
// __topOnly to the parent; the target is '*' because the parent has another origin.
const char* kFrameReporter = R"JS(
if (window.top !== window) {
  addEventListener('DOMContentLoaded', () => parent.postMessage({
    origin: location.origin, seen: window.__seen || null, topOnly: typeof window.__topOnly
  }, '*'));
}
)JS";

// Two loopback servers give two origins: the page on the first embeds an iframe from the second.
struct HarnessSmoke : ::testing::Test {
    LoopbackServer first;
    LoopbackServer second;
    void SetUp() override {
        second.serve("/inner.html", "<!doctype html><p>inner</p>");
        first.serve("/page.html",
                    "<!doctype html><script>window.reports = [];"
                    "addEventListener('message', e => reports.push(e.data));</script>"
                    "<input id=field><button id=knob onclick='window.clicked = (window.clicked||0) + 1'"
                    " style='width:100px;height:40px'>knob</button>"
                    "<iframe src='" +
                        second.url("/inner.html") + "'></iframe>");
    }
};

TEST_F(HarnessSmoke, InjectsInOrderAndReadsBackAcrossTwoOrigins) {
    // The scripts run in the order listed; the Frames::Top one must not reach the iframe.
    WebFixture page({{"window.__seen = ['first:' + location.origin];", Frames::All},
                     {"window.__seen.push('second');", Frames::All},
                     {"window.__topOnly = true;", Frames::Top},
                     {kFrameReporter, Frames::All}});
    ASSERT_TRUE(page.load(first.url("/page.html")));

    // "second" after the first entry shows the scripts ran in the order given.
    EXPECT_EQ(page.js("window.__seen"), "[\"first:" + first.origin() + "\",\"second\"]");
    EXPECT_EQ(page.js("location.origin"), "\"" + first.origin() + "\"");
    ASSERT_TRUE(page.wait_until("window.reports.length === 1"));
    EXPECT_EQ(page.js("reports[0].origin"), "\"" + second.origin() + "\"");
    // The iframe ran both all-frames scripts with its own origin.
    EXPECT_EQ(page.js("reports[0].seen"), "[\"first:" + second.origin() + "\",\"second\"]");
    // typeof gives the string "undefined", so the top-only script never ran in the iframe.
    EXPECT_EQ(page.js("reports[0].topOnly"), "\"undefined\"");
}

TEST_F(HarnessSmoke, EvaluatesValuesErrorsAndPromises) {
    WebFixture page;
    ASSERT_TRUE(page.load(first.url("/page.html")));

    EXPECT_EQ(page.js("1 + 1"), "2");
    EXPECT_EQ(page.js("({a: [1, 'x', null]})"), "{\"a\":[1,\"x\",null]}");
    // An undefined result comes back as the bare text undefined, not as JSON.
    EXPECT_EQ(page.js("undefined"), "undefined");
    auto thrown = page.evaluate("nowhere.defined");
    ASSERT_FALSE(thrown.ok());
    EXPECT_NE(thrown.error().find("ReferenceError"), std::string::npos) << thrown.error();

    EXPECT_EQ(page.js_async("return await new Promise(r => setTimeout(() => r('later'), 50));"), "\"later\"");
    // Each named argument becomes a variable inside the async body.
    auto with_args = page.call_async("return name + '!';", {{"name", "hi"}});
    ASSERT_TRUE(with_args.ok()) << with_args.error();
    EXPECT_EQ(*with_args, "\"hi!\"");
    auto rejected = page.call_async("throw new Error('no way');");
    ASSERT_FALSE(rejected.ok());
    EXPECT_NE(rejected.error().find("no way"), std::string::npos) << rejected.error();
}

TEST_F(HarnessSmoke, TimeoutsFailInsteadOfHanging) {
    WebFixture page;
    ASSERT_TRUE(page.load(first.url("/page.html")));
    // A promise that never settles hits the 300ms limit and comes back as a "did not finish"
    // error.
    auto never = page.call_async("await new Promise(() => {});", {}, 300ms);
    ASSERT_FALSE(never.ok());
    EXPECT_NE(never.error().find("did not finish"), std::string::npos);
    EXPECT_FALSE(page.wait_until("false", 200ms));
    // The page still answers after both timeouts.
    EXPECT_EQ(page.js("'still alive'"), "\"still alive\"");
}

TEST_F(HarnessSmoke, DeliversRealInputAndPageMessages) {
    WebFixture page;
    // The handler is registered before loading so the page can post to it.
    page.record_messages("probe");
    ASSERT_TRUE(page.load(first.url("/page.html")));

    // The button's centre coordinates are used to click with real pointer input.
    auto knob = page.centre_of("#knob");
    ASSERT_TRUE(knob.ok()) << knob.error();
    page.click(knob->first, knob->second);
    EXPECT_TRUE(page.wait_until("window.clicked === 1"));

    page.js("document.getElementById('field').focus()");
    page.key_tap(GDK_KEY_a);
    page.key_tap(GDK_KEY_b);
    EXPECT_TRUE(page.wait_until("document.getElementById('field').value === 'ab'"));

    // The trailing 0 gives the evaluation a plain return value.
    page.js("window.webkit.messageHandlers.probe.postMessage({n: 7}); 0");
    ASSERT_TRUE(run_until([&] { return !page.messages("probe").empty(); }, 5s));
    EXPECT_EQ(page.messages("probe")[0], "{\"n\":7}");
}

TEST_F(HarnessSmoke, PreferredLanguagesDoNotLeakIntoTheNextFixture) {
    {
        WebFixtureOptions options;
        options.languages = {"zh-CN", "en"};
        WebFixture page(std::move(options));
        ASSERT_TRUE(page.load(first.url("/page.html")));
        EXPECT_EQ(page.js("navigator.language"), "\"zh-CN\"");
    }
    WebFixture page;
    ASSERT_TRUE(page.load(first.url("/page.html")));
    // A new fixture must not keep the earlier fixture's language list.
    EXPECT_NE(page.js("navigator.language"), "\"zh-CN\"");
}

}  // namespace
