// The in-page toast in the engine: markup, look, timing (with a recorded setTimeout) and its command.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "util/assets.h"
#include "stub_bridge.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// Replaces setTimeout with a recorder; fire(i) runs the i-th recorded callback.
const char* kTimerRecorder = R"JS(
window.timers = [];
window.setTimeout = (callback, delay) => { timers.push({callback, delay, fired: false}); return timers.length; };
window.fire = (index) => { timers[index].fired = true; timers[index].callback(); return 0; };
0
)JS";

struct Toast : ::testing::Test {
    LoopbackServer server;
    // The inline script records whether vornToast exists while the body is still being parsed.
    void SetUp() override {
        server.serve("/page.html",
                     "<!doctype html><body><p>page</p>"
                     "<script>window.earlyToast = typeof window.vornToast;</script></body>");
    }
};

TEST_F(Toast, IsDefinedOnceTheContentHasLoaded) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    // The toast is not yet defined while the page's own script runs.
    EXPECT_EQ(page.js("earlyToast"), "\"undefined\"");
    EXPECT_EQ(page.js("typeof vornToast"), "\"function\"");
}

TEST_F(Toast, ShowsMarkupBottomRightWithItsStyle) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    // The text is inserted as markup: the b tag becomes an element, which the query below finds.
    page.js("vornToast('Saved <b>report.pdf</b>'); 0");
    EXPECT_EQ(page.js("(() => { const t = document.body.lastElementChild; const s = getComputedStyle(t);"
                      " return [t.querySelector('b').textContent, t.textContent, s.position, s.bottom, s.right,"
                      " s.height, s.lineHeight, s.color, s.backgroundColor, s.zIndex, s.fontSize, s.borderRadius,"
                      " s.textAlign, s.maxWidth, s.minWidth, s.paddingLeft, s.cursor]; })()"),
              "[\"report.pdf\",\"Saved report.pdf\",\"fixed\",\"24px\",\"28px\",\"32px\",\"32px\","
              "\"rgb(255, 255, 255)\",\"rgba(0, 0, 0, 0.8)\",\"999999\",\"13px\",\"8px\",\"center\",\"60%\","
              "\"80px\",\"12px\",\"auto\"]");
}

TEST_F(Toast, StaysThreeSecondsThenFadesAndGoes) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    // Installed after load, so only timers set from here on are recorded, starting at index 0.
    page.js(kTimerRecorder);
    page.js("vornToast('Download started'); window.toast = document.body.lastElementChild; 0");
    EXPECT_EQ(page.js("timers.map(t => t.delay)"), "[3000]");
    EXPECT_EQ(page.js("[toast.isConnected, toast.style.opacity]"), "[true,\"\"]");

    page.js("fire(0)");
    // The 3000 ms timer fades the toast to opacity 0 and sets a 500 ms timer to remove it.
    EXPECT_EQ(page.js("[toast.isConnected, toast.style.opacity, timers.map(t => t.delay)]"), "[true,\"0\",[3000,500]]");
    EXPECT_EQ(page.js("getComputedStyle(toast).transition"), "\"transform 0.5s ease-in, opacity 0.5s ease-in\"");

    page.js("fire(1)");
    EXPECT_EQ(page.js("toast.isConnected"), "false");
}

TEST_F(Toast, ActionToastStaysSixSecondsAndRunsItsCommandUntilRemoved) {
    // The stub refuses reveal_download, yet a click still records the call.
    WebFixture page(page_scripts("{}", "{reveal_download: {error: 'No finished download to show'}}"));
    ASSERT_TRUE(page.load(server.url("/page.html")));
    page.js(kTimerRecorder);
    page.js("vornToast('Download finished', 'reveal_download'); window.toast = document.body.lastElementChild; 0");
    // A toast with a command stays 6000 ms instead of 3000 ms and shows a pointer cursor.
    EXPECT_EQ(page.js("[timers.map(t => t.delay), getComputedStyle(toast).cursor]"), "[[6000],\"pointer\"]");

    page.js("toast.click(); 0");
    EXPECT_TRUE(page.wait_until("__vornStubCalls.length === 1"));
    EXPECT_EQ(page.js("__vornStubCalls[0]"), "{\"command\":\"reveal_download\",\"args\":{}}");
    EXPECT_EQ(page.js("toast.isConnected"), "true") << "a click must not dismiss the toast";

    page.js("fire(0)");  // fading
    // The toast still runs its command while it is fading.
    page.js("toast.click(); 0");
    EXPECT_TRUE(page.wait_until("__vornStubCalls.length === 2"));

    page.js("fire(1)");  // removed
    EXPECT_EQ(page.js("toast.isConnected"), "false");
}

TEST_F(Toast, RealClickOnTheToastRunsTheCommand) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    page.js("vornToast('Download finished', 'reveal_download'); document.body.lastElementChild.id = 'toast'; 0");
    // A real pointer click at the element's centre, as opposed to the synthetic click() used
    // elsewhere.
    auto centre = page.centre_of("#toast");
    ASSERT_TRUE(centre.ok()) << centre.error();
    page.click(centre->first, centre->second);
    EXPECT_TRUE(page.wait_until("__vornStubCalls.length === 1"));
    EXPECT_EQ(page.js("__vornStubCalls[0].command"), "\"reveal_download\"");
}

TEST_F(Toast, ToastWithoutActionRunsNothingWhenClicked) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    page.js("vornToast('Download started'); document.body.lastElementChild.click(); 0");
    // A later toast's command goes the same way: it is the only call.
    page.js("vornToast('Download finished', 'reveal_download'); document.body.lastElementChild.click(); 0");
    // Waits for the second toast's call; any call from the first click would already be recorded
    // before it.
    ASSERT_TRUE(page.wait_until("__vornStubCalls.length > 0"));
    EXPECT_EQ(page.js("__vornStubCalls.map(c => c.command)"), "[\"reveal_download\"]");
}

TEST_F(Toast, TwoToastsShareTheSpotNewestOnTop) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    page.js("vornToast('first'); vornToast('second'); 0");
    // Both toasts share the same bottom and right edges, and the point at the newer one's centre
    // hits the newer one, so it is on top.
    EXPECT_EQ(page.js("(() => { const [a, b] = [...document.body.children].slice(-2);"
                      " const ra = a.getBoundingClientRect(), rb = b.getBoundingClientRect();"
                      " const top = document.elementFromPoint(rb.left + rb.width / 2, rb.top + rb.height / 2);"
                      " return [a.textContent, b.textContent, ra.bottom === rb.bottom, ra.right === rb.right,"
                      " top === b]; })()"),
              "[\"first\",\"second\",true,true,true]");
}

TEST_F(Toast, ToastWithoutBridgeStillShowsAndIgnoresClicks) {
    // Only component.js is loaded: there is no bridge and no stub.
    WebFixture page({{std::string(vorn::assets::text("scripts/component.js")), Frames::Top}});
    ASSERT_TRUE(page.load(server.url("/page.html")));
    page.js(
        "window.errors = 0; addEventListener('error', () => errors++);"
        " vornToast('x', 'reveal_download'); document.body.lastElementChild.click();"
        " setTimeout(() => window.later = true, 0); 0");
    // Whatever the click set going in the page has run by a timer set after it.
    ASSERT_TRUE(page.wait_until("window.later === true"));
    // The toast still shows, and the click with a command raised no error event.
    EXPECT_EQ(page.js("[document.body.lastElementChild.textContent, errors]"), "[\"x\",0]");
}

}  // namespace
