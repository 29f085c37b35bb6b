// The fallback notification plugin, called from a real page, posting to a fake notification
// server on a private session bus.
#include <gtest/gtest.h>

#include <atomic>

#include "app_harness.h"
#include "framework/builder.h"
#include "framework/notify_call.h"
#include "framework/plugins/notification.h"
#include "loopback_server.h"
#include "private_session_bus.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

// Tests the notification plugin end to end. Each test builds an app with the plugin, loads a blank
// page from a loopback server and calls plugin commands from that page through invoke, which turns
// every outcome into comparable text. Posting commands are checked against the calls a fake
// notification server on the private session bus has recorded, in order, as Notify parameter
// tuples and CloseNotification ids. The fixture's SetUp registers the plugin before run builds the
// window, and run starts the scenario only once the page has loaded. The initializer here calls
// use_private_session_bus() during static initialization, so the bus is in place ahead of every
// test.
const bool bus_installed = (use_private_session_bus(), true);

std::string invoke(kiln::Window& window, const std::string& command, const std::string& args) {
    // The command's answer comes back as JSON text, null as "null" and strings quoted; a rejection
    // is caught in the page and returned as a string starting 'rejected: ', so it also arrives
    // quoted.
    auto result = call_async_in(window.webview(), "try { return await __KILN_INTERNALS__.invoke('plugin:notification|" +
                                                      command + "', " + args +
                                                      "); } catch (e) { return 'rejected: ' + e; }");
    // A failure of the script call itself is prefixed 'error: ', which no page outcome produces,
    // so it cannot match an expected answer.
    return result ? *result : "error: " + result.error();
}

class NotificationPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_gtk());
        server_.serve("/", "<!doctype html><title>page</title>");
        // The plugin is registered before run_app, so every app built by run carries it.
        builder_.plugin(kiln::make_notification_plugin());
    }

    void run(std::function<void(kiln::Window&)> scenario) {
        run_app(builder_, [&](kiln::App app) {
            auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server_.url("/"))).build();
            // An ASSERT failure here returns from the lambda, so the scenario never runs against a
            // missing or unloaded window.
            ASSERT_TRUE(window.ok()) << window.error();
            ASSERT_TRUE(wait_loaded(window->webview()));
            scenario(*window);
        });
    }

    LoopbackServer server_;
    kiln::Builder builder_;
};

TEST_F(NotificationPlugin, PermissionIsGrantedAndListsAreEmpty) {
    // Each of these commands answers with a fixed value and needs no notification server; none is
    // started in this test.
    const std::pair<const char*, const char*> cases[] = {
        {"is_permission_granted", "true"},
        {"request_permission", "\"granted\""},
        {"permission_state", "\"granted\""},
        {"check_permissions", "\"granted\""},
        {"get_active", "[]"},
        {"get_pending", "[]"},
        {"list_channels", "[]"},
        {"create_channel", "null"},
        {"delete_channel", "null"},
        {"register_action_types", "null"},
        {"register_listener", "null"},
        {"remove_listener", "null"},
    };
    run([&](kiln::Window& window) {
        for (const auto& [command, expected] : cases) EXPECT_EQ(invoke(window, command, "{}"), expected) << command;
        // Arguments are not weighed here: a full channel description gets the same null as an
        // empty one.
        EXPECT_EQ(invoke(window, "create_channel", "{id: 'news', name: 'News', importance: 3}"), "null");
        EXPECT_EQ(invoke(window, "unknown_thing", "{}"),
                  "\"rejected: command plugin:notification|unknown_thing not found\"");
    });
}

TEST_F(NotificationPlugin, NotifyPostsToTheNotificationServer) {
    // The expectations below show the fake answering the first Notify with 7, which page id 5 then
    // maps to, and the replacing Notify with 9.
    auto fake = fake_notification_server(7);
    ASSERT_TRUE(fake->ready());
    run([&](kiln::Window& window) {
        // silent: true becomes the 'suppress-sound' hint; the tuple follows the Notify signature
        // of app name, replaces id, icon, summary, body, actions, hints and expire timeout, with
        // -1 leaving the timeout to the server.
        EXPECT_EQ(invoke(window, "notify", "{options: {id: 5, title: 'Build done', body: 'All green', silent: true}}"),
                  "null");
        EXPECT_EQ(invoke(window, "show", "{title: 'Plain', icon: 'dialog-information'}"), "null");
        // Both calls are read without waiting, so each notify resolves only after its Notify has
        // reached the fake.
        auto calls = fake->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].method, "Notify");
        EXPECT_EQ(variant_text(calls[0].parameters.get()),
                  "('Lystrand', 0, '', 'Build done', 'All green', [], {'suppress-sound': <true>}, -1)");
        EXPECT_EQ(variant_text(calls[1].parameters.get()),
                  "('Lystrand', 0, 'dialog-information', 'Plain', '', [], {}, -1)");

        // The same page id replaces its notification; cancelling withdraws the server's id.
        EXPECT_EQ(invoke(window, "notify", "{options: {id: 5, title: 'Build done again'}}"), "null");
        // Id 6 was never posted, so it yields no bus call; remove_active of id 5, already
        // withdrawn by cancel, yields none either, which keeps the count at 4.
        EXPECT_EQ(invoke(window, "cancel", "{notifications: [5, 6]}"), "null");
        EXPECT_EQ(invoke(window, "remove_active", "{notifications: [{id: 5}]}"), "null");
        // The close is waited for rather than read at once as above.
        ASSERT_TRUE(run_until([&] { return fake->call_count() == 4; }, 5s));
        calls = fake->calls();
        // Replaces id 7 is the server's id for page id 5; the replacement's own server id, 9, is
        // what cancel then closes.
        EXPECT_EQ(variant_text(calls[2].parameters.get()), "('Lystrand', 7, '', 'Build done again', '', [], {}, -1)");
        EXPECT_EQ(calls[3].method, "CloseNotification");
        EXPECT_EQ(variant_text(calls[3].parameters.get()), "(9,)");
        // A later notification is the next call: id 5 was withdrawn already, id 6 never posted.
        EXPECT_EQ(invoke(window, "show", "{title: 'Last'}"), "null");
        // Waiting for at least five calls and then asserting exactly five catches any stray close
        // for id 6 or a second close for id 5.
        ASSERT_TRUE(run_until([&] { return fake->call_count() >= 5; }, 5s));
        calls = fake->calls();
        ASSERT_EQ(calls.size(), 5u);
        EXPECT_EQ(variant_text(calls[4].parameters.get()), "('Lystrand', 0, '', 'Last', '', [], {}, -1)");
    });
}

TEST_F(NotificationPlugin, BatchPostsEachAndBadOptionsAreRefusedBeforeAnything) {
    auto fake = fake_notification_server(7);
    run([&](kiln::Window& window) {
        // A batch posts one Notify per entry.
        EXPECT_EQ(invoke(window, "batch", "{notifications: [{title: 'one'}, {title: 'two'}]}"), "null");
        EXPECT_EQ(fake->call_count(), 2u);
        EXPECT_EQ(invoke(window, "notify", "{options: {body: 'no title'}}"),
                  "\"rejected: invalid args `options` for command `plugin:notification|notify`: a notification needs a "
                  "text title\"");
        // The first entry is valid, yet the batch is refused whole: every entry is checked before
        // any is posted, so the count stays at 2.
        EXPECT_EQ(invoke(window, "batch", "{notifications: [{title: 'fine'}, {title: 3}]}"),
                  "\"rejected: invalid args `notifications` for command `plugin:notification|batch`: a notification "
                  "needs a text title\"");
        // A missing list is refused as not an array rather than treated as empty.
        EXPECT_EQ(invoke(window, "cancel", "{}"),
                  "\"rejected: invalid args `notifications` for command `plugin:notification|cancel`: expected an "
                  "array\"");
        EXPECT_EQ(fake->call_count(), 2u);
    });
}

// With the server holding its answers, the ninth notification waits for room on the bus; the page
// cancels it and it is never sent: the next call the server sees is the later notification.
TEST_F(NotificationPlugin, ACancelledNotificationThatIsStillWaitingIsNeverSent) {
    auto fake = fake_notification_server(7);
    ASSERT_TRUE(fake->ready());
    // From here each Notify stays unanswered, so every posted notification keeps its place among
    // the kNotifyCallsInFlight calls.
    fake->hold_answers("Notify");
    const auto busy = kiln::kNotifyCallsInFlight;
    run([&](kiln::Window& window) {
        // The loop fires busy + 1 notifies with page ids 1 to busy + 1 without awaiting them, and
        // swallows their rejections; with busy places taken, the last one waits.
        ASSERT_TRUE(call_async_in(window.webview(), "for (let i = 1; i <= " + std::to_string(busy + 1) +
                                                        "; ++i) __KILN_INTERNALS__.invoke('plugin:notification|notify',"
                                                        " {options: {id: i, title: 'Busy ' + i}}).catch(() => {});"
                                                        " return 0;")
                        .ok());
        // Once the fake has seen busy calls, only the last notification, page id busy + 1, is
        // still waiting, and that is the one cancelled.
        ASSERT_TRUE(run_until([&] { return fake->call_count() >= busy; }, 5s));
        EXPECT_EQ(invoke(window, "cancel", "{notifications: [" + std::to_string(busy + 1) + "]}"), "null");
        fake->release_answers();
        EXPECT_EQ(invoke(window, "show", "{title: 'Last'}"), "null");
        auto calls = fake->calls();
        // The busy held calls plus 'Last', with replaces id 0: the cancelled notification never
        // reached the fake.
        ASSERT_EQ(calls.size(), busy + 1);
        EXPECT_EQ(variant_text(calls.back().parameters.get()), "('Lystrand', 0, '', 'Last', '', [], {}, -1)");
    });
}

TEST_F(NotificationPlugin, WithoutANotificationServerNotifyFails) {
    run([&](kiln::Window& window) {
        // With no fake server started, posting fails and the rejection starts with this text,
        // followed by a cause that is not compared.
        auto answer = invoke(window, "notify", "{options: {title: 'nobody listens'}}");
        EXPECT_TRUE(answer.starts_with("\"rejected: could not show the notification: ")) << answer;
        // An empty batch posts nothing, so it succeeds even with no server.
        EXPECT_EQ(invoke(window, "batch", "{notifications: []}"), "null");
    });
}

}
}
