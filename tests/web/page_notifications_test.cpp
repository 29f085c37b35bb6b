// The page side of notifications and the badge in the engine, against the stand-in bridge:
// what the native commands receive, the events the page's notifications get, tags, the live
// cap, late acknowledgements, the focus fallback and the badge's hand-over between counting
// and the page's own badge.
#include <gtest/gtest.h>

#include "loopback_server.h"
#include "stub_bridge.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// Records the events of notifications made with track(); events are "name:type", with "!" when
// the event's target is not the notification.
const char* kRecorder = R"JS(
window.events = [];
window.track = (n, name) => {
  for (const type of ['show', 'click', 'close', 'error'])
    n.addEventListener(type, (e) => events.push(name + ':' + type + (e.target === n ? '' : '!')));
  return n;
};
window.callsOf = (command) => __vornStubCalls.filter((c) => c.command === command).map((c) => c.args);
window.commands = () => __vornStubCalls.map((c) => c.command);
window.settle = () => new Promise((resolve) => setTimeout(resolve, 20));
// Input reaches the page after scripts sent later may have run; tests wait for this count.
window.inputs = 0;
for (const type of ['click', 'keydown']) addEventListener(type, () => inputs++);
0
)JS";

// Answers every send_notification with nativeClick true, so clicks arrive through
// __vornNotificationClick and a later window focus is not taken as a click; kPlugin answers with
// nativeClick false, which turns that focus fallback on.
const char* kNative = "{send_notification: {value: {nativeClick: true, suppressed: false}}}";
const char* kPlugin = "{send_notification: {value: {nativeClick: false, suppressed: false}}}";

// Each test gets its own loopback server serving one plain page, so bridge calls and recorded
// events never carry over between tests.
struct PageNotifications : ::testing::Test {
    LoopbackServer server;
    void SetUp() override { server.serve("/page.html", "<!doctype html><body><p>page</p></body>"); }

    // Builds a fixture whose page scripts get an empty config and the given command answers, loads
    // the page and installs the recorder; a failed load is reported but the page is still
    // returned, so the later expectations fail as well.
    std::unique_ptr<WebFixture> open(const std::string& answers) {
        auto page = std::make_unique<WebFixture>(page_scripts("{}", answers));
        EXPECT_TRUE(page->load(server.url("/page.html")));
        page->js(kRecorder);
        return page;
    }
};

// The callback passed to requestPermission gets the same value the promise resolves to, and
// calling Notification without new must throw a TypeError.
TEST_F(PageNotifications, ReplacesTheEnginesNotificationWithGrantedPermission) {
    auto page = open(kNative);
    EXPECT_EQ(page->js("[Notification.name, Notification.permission, typeof window.__vornNotificationClick,"
                       " typeof navigator.setAppBadge, typeof navigator.clearAppBadge]"),
              "[\"VornNotification\",\"granted\",\"function\",\"function\",\"function\"]");
    EXPECT_EQ(page->js_async("let called; const r = await Notification.requestPermission((p) => called = p);"
                             " return [r, called];"),
              "[\"granted\",\"granted\"]");
    // An assigned permission is kept, and requestPermission then reports it instead of granting
    // again.
    page->js("Notification.permission = 'denied'; 0");
    EXPECT_EQ(page->js_async("return await Notification.requestPermission();"), "\"denied\"");
    EXPECT_EQ(
        page->js(
            "(() => { try { Notification('x'); return 'made'; } catch (e) { return e instanceof TypeError; } })()"),
        "true");
    // A page's own subclass keeps its prototype.
    EXPECT_EQ(page->js("(() => { class Loud extends Notification { shout() { return this.title + '!'; } }"
                       " const n = new Loud('hey'); return [n instanceof Loud, n.shout()]; })()"),
              "[true,\"hey!\"]");
}

// Covers conversions: a null tag becomes '', silent: 1 becomes true, an undefined title becomes
// '', a false icon becomes '', and a relative icon is resolved against the page's origin.
TEST_F(PageNotifications, FieldsDefaultsAndWhatTheNativeSideGets) {
    auto page = open(kNative);
    page->js(
        "window.n = new Notification('Hello', {body: 'World', icon: '/icon.png', tag: null, silent: 1,"
        " data: {a: 1}}); window.m = new Notification(undefined, {icon: false}); 0");
    EXPECT_EQ(page->js("[n.title, n.body, n.tag, n.dir, n.lang, n.silent, n.requireInteraction, n.data.a,"
                       " typeof n.timestamp, n.icon === location.origin + '/icon.png', m.title, m.icon, m.body,"
                       " n instanceof Notification, n instanceof EventTarget, n.onclick]"),
              "[\"Hello\",\"World\",\"\",\"auto\",\"\",true,false,1,\"number\",true,\"\",\"\",\"\",true,true,null]");
    auto params = page->js("callsOf('send_notification').map((a) => a.params)");
    // Each id is "vorn-", a counter that runs 1 then 2 in creation order, and a run of one to
    // eight lowercase letters or digits.
    EXPECT_EQ(page->js("callsOf('send_notification').map((a) => /^vorn-[12]-[a-z0-9]{1,8}$/.test(a.params.id))"),
              "[true,true]");
    EXPECT_EQ(page->js("callsOf('send_notification').map((a) => a.params.id.split('-')[1])"), "[\"1\",\"2\"]");
    // The native side gets the title, body, resolved icon and silent as a boolean, with the same
    // defaults the page sees.
    EXPECT_EQ(page->js("callsOf('send_notification').map(({params: {title, body, icon, silent}}) =>"
                       " [title, body, icon === '' || icon === location.origin + '/icon.png', silent])"),
              "[[\"Hello\",\"World\",true,true],[\"\",\"\",true,false]]");
}

// Covers both the onclick slot and addEventListener listeners, and checks that only a function is
// kept in the slot.
TEST_F(PageNotifications, ShowClickAndHandlerSlots) {
    auto page = open(kNative);
    page->js(
        "window.n = track(new Notification('T'), 'n'); window.clicks = 0;"
        " n.onclick = () => { clicks += 100; }; n.onclick = (e) => { clicks += 1; window.clickTarget = e.target; }; 0");
    // The show event comes only after the send is acknowledged, so the test waits for it instead
    // of checking at once.
    ASSERT_TRUE(page->wait_until("events.length === 1"));
    EXPECT_EQ(page->js("events"), "[\"n:show\"]");
    // The second id belongs to no notification and must change nothing, which the next check
    // confirms.
    page->js(
        "__vornNotificationClick(callsOf('send_notification')[0].params.id); __vornNotificationClick('vorn-9-x'); 0");
    // The slot replaced its first handler; both the slot and the listener ran, on the notification.
    EXPECT_EQ(page->js("[events, clicks, clickTarget === n]"), "[[\"n:show\",\"n:click\"],1,true]");
    // Assigning a non-function clears the slot to null, so the listener records a third event
    // while clicks stays at 1.
    page->js("n.onclick = 'not a function'; __vornNotificationClick(callsOf('send_notification')[0].params.id); 0");
    EXPECT_EQ(page->js("[n.onclick, clicks, events.length]"), "[null,1,3]");
}

// Two notifications share the tag 'chat', so creating b closes a.
TEST_F(PageNotifications, ATagReplacesTheEarlierNotificationAsynchronously) {
    auto page = open(kNative);
    page->js(
        "window.a = track(new Notification('A', {tag: 'chat'}), 'a');"
        " window.b = track(new Notification('B', {tag: 'chat'}), 'b');"
        " window.closedInConstructor = events.slice(); 0");
    ASSERT_TRUE(page->wait_until("events.length === 2"));
    // The copy taken right after the constructors is empty, so a's close event is fired later, not
    // inside b's constructor.
    EXPECT_EQ(page->js("closedInConstructor"), "[]");
    EXPECT_EQ(page->js("events.slice().sort()"), "[\"a:close\",\"b:show\"]");
    // Withdrawn when replaced, and again when its late acknowledgement finds it gone.
    EXPECT_EQ(page->js("callsOf('close_notification').map((a) => a.id === callsOf('send_notification')[0].params.id)"),
              "[true,true]");
    // The replaced one can no longer be clicked, and closing it again withdraws nothing more.
    page->js("callsOf('send_notification').forEach((a) => __vornNotificationClick(a.params.id)); a.close(); 0");
    // Of the two clicked ids only b's still leads to a click, and a.close() adds no third
    // close_notification.
    EXPECT_EQ(page->js_async("await settle(); return [events.filter((e) => e.endsWith('click')),"
                             " callsOf('close_notification').length];"),
              "[[\"b:click\"],2]");
}

// Creates 201 live notifications; the cap evicts the oldest, and, as with a tag replacement, its
// id is withdrawn twice.
TEST_F(PageNotifications, TheTwoHundredAndFirstClosesTheFirst) {
    auto page = open(kNative);
    page->js(
        "window.first = track(new Notification('0'), 'first');"
        " for (let i = 1; i <= 200; i++) new Notification(String(i)); 0");
    EXPECT_EQ(page->js_async(
                  "await settle(); return [events.includes('first:close'),"
                  " callsOf('close_notification').map((a) => a.id === callsOf('send_notification')[0].params.id)];"),
              "[true,[true,true]]");
}

// The send answer is a promise whose resolver is kept in window.release, so n.close() runs while
// the send is still unacknowledged.
TEST_F(PageNotifications, ClosedBeforeTheAcknowledgementIsWithdrawnAgainAfterIt) {
    auto page = open("{}");
    page->js(
        "window.release = null; __vornStubAnswers.send_notification = {get value() {"
        " return new Promise((r) => { window.release = r; }); }};"
        " window.n = track(new Notification('Late'), 'n'); n.close(); 0");
    // The close withdraws the notification once right away, before any acknowledgement.
    EXPECT_EQ(page->js_async("await settle(); return callsOf('close_notification').length;"), "1");
    // Once the acknowledgement arrives for a notification already closed, it is withdrawn a second
    // time, gets no show event, and never raises the badge.
    page->js("release({nativeClick: true, suppressed: false}); 0");
    EXPECT_EQ(page->js_async("await settle(); return [events, callsOf('close_notification').length,"
                             " commands().includes('increment_dock_badge')];"),
              "[[\"n:close\"],2,false]");
}

// The answer is an error, so the send is rejected.
TEST_F(PageNotifications, AFailedSendEndsWithAnErrorEvent) {
    auto page = open("{send_notification: {error: 'Command send_notification not allowed by ACL'}}");
    page->js("window.n = track(new Notification('Nope'), 'n'); 0");
    // The only event is error; the id that failed is then clicked to show it leads nowhere.
    ASSERT_TRUE(page->wait_until("events.length === 1"));
    page->js("__vornNotificationClick(callsOf('send_notification')[0].params.id); 0");
    // The click on the failed id adds no event, and a failed notification never raises the badge.
    EXPECT_EQ(page->js_async("await settle(); return [events, commands().includes('increment_dock_badge')];"),
              "[[\"n:error\"],false]");
}

// Each acknowledged notification raises the badge by one, and the first page input after them
// clears it once.
TEST_F(PageNotifications, UnreadNotificationsCountUntilTheNextInteraction) {
    auto page = open(kNative);
    page->js("for (const t of ['a', 'b', 'c']) new Notification(t); 0");
    ASSERT_TRUE(page->wait_until("callsOf('increment_dock_badge').length === 3"));
    // This click follows three unread notifications, so it sends one clear_dock_badge.
    page->click(10, 10);
    ASSERT_TRUE(page->wait_until("callsOf('clear_dock_badge').length === 1"));
    // Nothing is unread any more, so neither this click nor the key press sends another clear.
    page->click(10, 10);
    // Read ones no longer count: one raised and answered after a key press still counts,
    // since the press came before it.
    page->key_tap(GDK_KEY_a);
    // The count waits until both inputs have reached the page, so the clear count below is read
    // after them.
    ASSERT_TRUE(page->wait_until("inputs === 3"));
    // Still one clear: the second click and the key press had nothing unread to clear.
    EXPECT_EQ(page->js_async("await settle(); return callsOf('clear_dock_badge').length;"), "1");

    // The page's own badge stops the counting until it hands the badge back.
    EXPECT_EQ(page->js_async("await navigator.setAppBadge(5); new Notification('d'); await settle();"
                             " return [callsOf('set_dock_badge'), callsOf('increment_dock_badge').length];"),
              "[[{\"count\":5}],3]");
    // While the page holds its own badge of 5, neither notification 'd' nor this click touches the
    // badge, so the clear count stays at 1.
    page->click(10, 10);
    ASSERT_TRUE(page->wait_until("inputs === 4"));
    EXPECT_EQ(page->js_async("await settle(); return callsOf('clear_dock_badge').length;"), "1");
    // clearAppBadge sends a clear (2 in all) and gives the badge back to counting, so notification
    // 'e' raises it again (4 in all).
    EXPECT_EQ(page->js_async("await navigator.clearAppBadge(); new Notification('e'); await settle();"
                             " return [callsOf('clear_dock_badge').length, callsOf('increment_dock_badge').length];"),
              "[2,4]");
}

// A suppressed answer drops the notification with no events or badge increment, yet the next click
// in the page still clears the badge.
TEST_F(PageNotifications, ASuppressedNotificationIsForgottenButItsPagesNextClickClearsTheBadge) {
    auto page = open("{send_notification: {value: {nativeClick: false, suppressed: true}}}");
    page->js("window.n = track(new Notification('Same'), 'n'); 0");
    // Clicking the suppressed notification's id does nothing, since it is already forgotten.
    EXPECT_EQ(page->js_async("await settle(); __vornNotificationClick(callsOf('send_notification')[0].params.id);"
                             " await settle(); return [events, commands().includes('increment_dock_badge')];"),
              "[[],false]");
    page->click(10, 10);
    ASSERT_TRUE(page->wait_until("callsOf('clear_dock_badge').length === 1"));
}

// Counts are truncated (2.7 to 2) and capped at 99999; no argument sends a dot label, and zero or
// a negative count clears the badge.
TEST_F(PageNotifications, SetAppBadgeCountsAndRefusals) {
    auto page = open(kNative);
    struct Case {
        const char* call;
        const char* sent;  // the last badge command and its arguments
    };
    const Case cases[] = {
        {"navigator.setAppBadge(2.7)", "[\"set_dock_badge\",{\"count\":2}]"},
        {"navigator.setAppBadge(150000)", "[\"set_dock_badge\",{\"count\":99999}]"},
        {"navigator.setAppBadge()", "[\"set_dock_badge_label\",{\"label\":\"•\"}]"},
        {"navigator.setAppBadge(0)", "[\"clear_dock_badge\",{}]"},
        {"navigator.setAppBadge(-4)", "[\"clear_dock_badge\",{}]"},
        {"navigator.clearAppBadge()", "[\"clear_dock_badge\",{}]"},
    };
    // After each call the last bridge call is compared, and each call must resolve to undefined.
    for (const auto& c : cases) {
        EXPECT_EQ(page->js_async("const r = await " + std::string(c.call) +
                                 "; const last = __vornStubCalls[__vornStubCalls.length - 1];"
                                 " return [r === undefined, [last.command, last.args]];"),
                  std::string("[true,") + c.sent + "]")
            << c.call;
    }
    // A string, NaN, Infinity or null is rejected with a TypeError before any bridge command is
    // sent.
    for (const char* bad : {"'3'", "NaN", "Infinity", "null"}) {
        EXPECT_EQ(page->js_async("const before = __vornStubCalls.length; try { await navigator.setAppBadge(" +
                                 std::string(bad) +
                                 "); return 'set'; } catch (e) {"
                                 " return [e instanceof TypeError, e.message, __vornStubCalls.length === before]; }"),
                  "[true,\"Badge count must be a finite number.\",true]")
            << bad;
    }
    // A failed badge call is not the page's business.
    page->js("__vornStubAnswers.set_dock_badge = {error: 'no dock'}; 0");
    // Even with set_dock_badge answering an error, the page's promise resolves to undefined.
    EXPECT_EQ(page->js_async("return (await navigator.setAppBadge(1)) === undefined;"), "true");
}

// The focus fallback only exists when the native side cannot report clicks (kPlugin).
TEST_F(PageNotifications, AFocusSoonAfterABackgroundNotificationIsItsClickOnlyWithoutNativeClicks) {
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native clicks" : "no native clicks");
        auto page = open(native ? kNative : kPlugin);
        // With hasFocus returning false, the notification counts as raised while the page was in
        // the background.
        page->js("document.hasFocus = () => false; window.n = track(new Notification('Away'), 'n'); 0");
        ASSERT_TRUE(page->wait_until("events.length === 1"));
        // Two focus events still give at most one click, so the fallback fires only once per
        // notification.
        page->js("window.dispatchEvent(new Event('focus')); window.dispatchEvent(new Event('focus')); 0");
        EXPECT_EQ(page->js_async("await settle(); return events;"),
                  native ? "[\"n:show\"]" : "[\"n:show\",\"n:click\"]");
    }
    auto page = open(kPlugin);
    // A click in the page in between means the next focus is just a switch back.
    page->js("document.hasFocus = () => false; window.m = track(new Notification('Away again'), 'm'); 0");
    ASSERT_TRUE(page->wait_until("events.length === 1"));
    // The click marks the user as back in the page, so the later focus does not count as m's
    // click.
    page->click(10, 10);
    ASSERT_TRUE(page->wait_until("inputs === 1"));
    page->js("window.dispatchEvent(new Event('focus')); 0");
    EXPECT_EQ(page->js_async("await settle(); return events;"), "[\"m:show\"]");

    // Raised while the page had the focus: no focus click either.
    page->js("document.hasFocus = () => true; window.k = track(new Notification('Here'), 'k'); 0");
    // With hasFocus returning true, notification k is raised in the foreground.
    ASSERT_TRUE(page->wait_until("events.length === 2"));
    // This focus follows a foreground notification, so no click is recorded for k.
    page->js("window.dispatchEvent(new Event('focus')); 0");
    EXPECT_EQ(page->js_async("await settle(); return events;"), "[\"m:show\",\"k:show\"]");
}

// showDownloadError sends its notification through the same send_notification command, with the
// file name in the body.
TEST_F(PageNotifications, TheDownloadErrorNotificationReachesTheNativeSide) {
    auto page = open(kNative);
    page->js("showDownloadError('report.pdf'); 0");
    EXPECT_EQ(page->js("callsOf('send_notification').map(({params}) => [params.title, params.body])"),
              "[[\"Download Error\",\"Download failed: report.pdf\"]]");
}

}
