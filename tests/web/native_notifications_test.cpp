// Native notifications through the real bridge to a fake notification server on a private bus:
// what is posted, the suppression of another window's repeat, withdrawal by the server's id, the
// click that brings a hidden window back and reaches its page, and a busy or slow server: few
// calls on the bus at once, nothing sent that was closed first, nothing left on screen that the
// page was told failed.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

#include "app/invoke/dispatcher.h"
#include "app/notification/notification_activation.h"
#include "app/window/injection.h"
#include "command_test_support.h"
#include "framework/builder.h"
#include "framework/notify_call.h"
#include "loopback_server.h"
#include "platform/notifications/notification_center.h"
#include "private_session_bus.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

const bool bus_installed = (use_private_session_bus(), true);

size_t count_calls(const FakeBusObject& fake, const std::string& method) {
    size_t count = 0;
    for (const auto& call : fake.calls()) count += call.method == method;
    return count;
}

// The server's ids in CloseNotification calls.
std::set<uint32_t> closed_ids(const FakeBusObject& fake) {
    std::set<uint32_t> ids;
    for (const auto& call : fake.calls()) {
        if (call.method != "CloseNotification") continue;
        guint32 id = 0;
        g_variant_get(call.parameters.get(), "(u)", &id);
        ids.insert(id);
    }
    return ids;
}

// The title of the last Notify call.
std::string last_notify_title(const FakeBusObject& fake) {
    auto calls = fake.calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->method != "Notify") continue;
        const char* title = nullptr;
        g_variant_get_child(it->parameters.get(), 3, "&s", &title);
        return title;
    }
    return "";
}

std::vector<std::string> calls_named(const FakeBusObject& fake, const std::string& method) {
    std::vector<std::string> found;
    for (const auto& call : fake.calls())
        if (call.method == method) found.push_back(variant_text(call.parameters.get()));
    return found;
}

// A Notify call with the image's pixels left out: "image-data" shows its width, height, row
// stride, alpha, bits and channels only.
std::string notify_text(GVariant* parameters) {
    GVariantPtr hints(g_variant_get_child_value(parameters, 6));
    GVariantBuilder kept;
    g_variant_builder_init(&kept, G_VARIANT_TYPE("a{sv}"));
    GVariantIter iter;
    g_variant_iter_init(&iter, hints.get());
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
        if (std::string(key) != "image-data") {
            g_variant_builder_add(&kept, "{sv}", key, value);
            continue;
        }
        gint32 width = 0, height = 0, stride = 0, bits = 0, channels = 0;
        gboolean alpha = FALSE;
        g_variant_get(value, "(iiibii@ay)", &width, &height, &stride, &alpha, &bits, &channels, nullptr);
        g_variant_builder_add(&kept, "{sv}", key,
                              g_variant_new("(iiibii)", width, height, stride, alpha, bits, channels));
    }
    std::string text = "(";
    for (gsize i = 0; i < 6; ++i) {
        GVariantPtr child(g_variant_get_child_value(parameters, i));
        text += variant_text(child.get()) + ", ";
    }
    GVariantPtr summary(g_variant_ref_sink(g_variant_builder_end(&kept)));
    GVariantPtr timeout(g_variant_get_child_value(parameters, 7));
    return text + variant_text(summary.get()) + ", " + variant_text(timeout.get()) + ")";
}

// With `page_scripts`, the page gets the program's own scripts, its Notification among them.
kiln::Window open_window(const kiln::App& app, const std::string& label, const std::string& url,
                         bool page_scripts = false) {
    kiln::WindowBuilder builder(app, label, kiln::WebviewUrl::external(url));
    if (page_scripts)
        for (const auto& script : window::window_scripts(site_config(url), false))
            builder.initialization_script(script.source, script.all_frames);
    auto window = builder.build();
    EXPECT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(wait_loaded(window->webview()));
    return *window;
}

Answer notify(WebKitWebView* view, const std::string& id, const std::string& title, const std::string& body) {
    return call_command(view, "send_notification",
                        "{params: {id: " + js_quote(id) + ", title: " + js_quote(title) + ", body: " + js_quote(body) +
                            ", icon: '', silent: false}}");
}

// Records the events of the page's notifications made with track() in `events`, "title:type".
const char* kRecorder = R"JS(
window.events = [];
window.track = (n) => {
  for (const type of ['show', 'error', 'close']) n.addEventListener(type, () => events.push(n.title + ':' + type));
  return n;
};
0
)JS";

const std::string shown = R"({"nativeClick":true,"suppressed":false})";
const std::string suppressed = R"({"nativeClick":false,"suppressed":true})";

class NativeNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_gtk());
        ASSERT_TRUE(fake_->ready());
        server_.serve("/", "<!doctype html><title>page</title>");
        builder_.invoke_handler(invoke::invoke_handler);
    }
    void TearDown() override {
        if (auto* centre = platform::notifications::NotificationCenter::default_center())
            centre->set_time_limit(kiln::kNotifyTimeLimit);
    }

    void run(std::function<void(kiln::App&, kiln::Window&, kiln::Window&)> scenario) {
        run_app(builder_, [&](kiln::App app) {
            ASSERT_TRUE(notification::install_native_notifications(app));
            ASSERT_TRUE(notification::native_notifications_enabled());
            auto main = open_window(app, "vorn", server_.url("/"));
            auto extra = open_window(app, "vorn-1", server_.url("/"));
            scenario(app, main, extra);
        });
    }

    bool wait_calls(size_t count) {
        return run_until([&] { return fake_->call_count() >= count; }, 5s);
    }
    bool wait_notify_calls(size_t count, std::chrono::milliseconds timeout = 5s) {
        return run_until([&] { return count_calls(*fake_, "Notify") >= count; }, timeout);
    }

    // The centre holds the server's ids of exactly `count` shown notifications.
    static bool wait_shown(size_t count) {
        return run_until(
            [&] {
                auto* centre = platform::notifications::NotificationCenter::default_center();
                return centre && centre->delivered_identifiers().size() == count;
            },
            5s);
    }

    std::unique_ptr<FakeBusObject> fake_ = fake_notification_server(40);
    LoopbackServer server_;
    kiln::Builder builder_;
};

TEST_F(NativeNotifications, NotifyCarriesTheDefaultActionAndTheApplicationsEntry) {
    run([&](kiln::App&, kiln::Window& main, kiln::Window&) {
        EXPECT_EQ(notify(main.webview(), "vorn-1-abc", "Build done", "All green"), resolved(shown));
        ASSERT_TRUE(wait_calls(1));
        auto calls = fake_->calls();
        ASSERT_EQ(calls.size(), 1u);
        // The windows of the test have no icon of their own: the application's goes out, small.
        EXPECT_EQ(notify_text(calls[0].parameters.get()),
                  "('Lystrand', 0, '', 'Build done', 'All green', ['default', 'Open'], "
                  "{'desktop-entry': <'org.lystrand.vorntest'>, 'image-data': <(64, 64, 256, true, 8, 4)>}, -1)");
        EXPECT_EQ(call_command(main.webview(), "send_notification",
                               "{params: {id: 'a|b', title: 'T', body: 'B', icon: '', silent: false}}"),
                  rejected("Notification id must be alphanumeric, '-' or '_'"));
    });
}

TEST_F(NativeNotifications, AnotherWindowsRepeatWithinASecondIsSuppressedAndNotAfter) {
    run([&](kiln::App&, kiln::Window& main, kiln::Window& extra) {
        EXPECT_EQ(notify(main.webview(), "n-1", "New message", "Hello"), resolved(shown));
        EXPECT_EQ(notify(extra.webview(), "n-2", "New message", "Hello"), resolved(suppressed));
        // The same window twice is shown twice.
        EXPECT_EQ(notify(main.webview(), "n-3", "New message", "Hello"), resolved(shown));
        ASSERT_TRUE(wait_calls(2));
        pump(1100ms);
        EXPECT_EQ(notify(extra.webview(), "n-4", "New message", "Hello"), resolved(shown));
        // A later notification of another title comes next on the same connection: nothing else
        // went out before it.
        EXPECT_EQ(notify(main.webview(), "n-5", "Last", ""), resolved(shown));
        ASSERT_TRUE(wait_calls(4));
        auto sent = calls_named(*fake_, "Notify");
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_NE(sent[3].find("'Last'"), std::string::npos) << sent[3];
    });
}

TEST_F(NativeNotifications, CloseWithdrawsByTheServersIdOnlyForItsWindow) {
    run([&](kiln::App&, kiln::Window& main, kiln::Window& extra) {
        EXPECT_EQ(notify(main.webview(), "n-1", "First", ""), resolved(shown));
        EXPECT_EQ(notify(extra.webview(), "n-1", "Second", ""), resolved(shown));
        ASSERT_TRUE(wait_shown(2));  // the server's answers reached the centre

        // The id of another window, one never raised: nothing to withdraw, still a success.
        EXPECT_EQ(call_command(main.webview(), "close_notification", "{id: 'n-9'}"), resolved("null"));
        EXPECT_EQ(call_command(extra.webview(), "close_notification", "{id: 'n-1'}"), resolved("null"));
        // The main window's own close comes last on the same path: nothing went out between.
        EXPECT_EQ(call_command(main.webview(), "close_notification", "{id: 'n-1'}"), resolved("null"));
        ASSERT_TRUE(wait_calls(4));
        EXPECT_EQ(calls_named(*fake_, "CloseNotification"), (std::vector<std::string>{"(41,)", "(40,)"}));
    });
}

TEST_F(NativeNotifications, ClosedBeforeTheServerAnsweredIsClosedOnArrival) {
    run([&](kiln::App&, kiln::Window& main, kiln::Window&) {
        // The close comes while the server has the notification and has not answered yet.
        fake_->hold_answers("Notify");
        ASSERT_TRUE(eval_in(main.webview(),
                            "window.first = __KILN_INTERNALS__.invoke('send_notification', {params: "
                            "{id: 'n-1', title: 'Gone', body: '', icon: ''}})"
                            ".catch((e) => 'refused: ' + e); 0")
                        .ok());
        ASSERT_TRUE(wait_notify_calls(1));
        EXPECT_EQ(call_command(main.webview(), "close_notification", "{id: 'n-1'}"), resolved("null"));
        fake_->release_answers();
        // Not shown as far as the page is told, and taken off the server once its id came.
        auto first = call_async_in(main.webview(), "return await first;");
        EXPECT_EQ(first.ok() ? *first : first.error(),
                  "\"refused: Failed to show notification: withdrawn before the server showed it\"");
        // A later notification, shown and closed, follows on the same path: the first was closed
        // once and is not kept.
        EXPECT_EQ(notify(main.webview(), "n-2", "Later", ""), resolved(shown));
        ASSERT_TRUE(wait_shown(1));
        EXPECT_EQ(call_command(main.webview(), "close_notification", "{id: 'n-2'}"), resolved("null"));
        ASSERT_TRUE(wait_calls(4));
        EXPECT_EQ(calls_named(*fake_, "CloseNotification"), (std::vector<std::string>{"(40,)", "(41,)"}));
    });
}

TEST_F(NativeNotifications, AClickShowsTheHiddenWindowAndReachesItsPage) {
    run([&](kiln::App&, kiln::Window& main, kiln::Window& extra) {
        for (auto* window : {&main, &extra})
            (void)eval_in(window->webview(),
                          "window.clicked = []; window.__vornNotificationClick = (id) => clicked.push(id); 0");
        EXPECT_EQ(notify(main.webview(), "n-1", "For main", ""), resolved(shown));
        EXPECT_EQ(notify(extra.webview(), "n-7", "For extra", ""), resolved(shown));
        ASSERT_TRUE(wait_shown(2));
        ASSERT_TRUE(extra.hide().ok());
        ASSERT_TRUE(run_until([&] { return !*extra.is_visible(); }, 2s));

        // Another program's notification is none of ours.
        fake_->emit("ActionInvoked", g_variant_new("(us)", 99u, "default"));
        ASSERT_TRUE(fake_->emit("ActionInvoked", g_variant_new("(us)", 41u, "default")));
        EXPECT_TRUE(run_until([&] { return js_value(extra.webview(), "clicked.join()") == "\"n-7\""; }, 5s));
        EXPECT_TRUE(*extra.is_visible());
        EXPECT_EQ(js_value(main.webview(), "clicked.length"), "0");
        // The clicked notification is taken off the server.
        ASSERT_TRUE(wait_calls(3));
        EXPECT_EQ(calls_named(*fake_, "CloseNotification"), std::vector<std::string>{"(41,)"});

        // Once the server reports it closed, a stray click for it does nothing.
        fake_->emit("NotificationClosed", g_variant_new("(uu)", 40u, 1u));
        ASSERT_TRUE(wait_shown(0));
        fake_->emit("ActionInvoked", g_variant_new("(us)", 40u, "default"));
        // A click on a later notification of the main window comes after it on the same path.
        EXPECT_EQ(notify(main.webview(), "n-2", "Later", ""), resolved(shown));
        ASSERT_TRUE(wait_shown(1));
        ASSERT_TRUE(fake_->emit("ActionInvoked", g_variant_new("(us)", 42u, "default")));
        EXPECT_TRUE(run_until([&] { return js_value(main.webview(), "clicked.length") != "0"; }, 5s));
        EXPECT_EQ(js_value(main.webview(), "clicked.join()"), "\"n-2\"");
    });
}

TEST_F(NativeNotifications, AClickForAClosedWindowDoesNothing) {
    run([&](kiln::App& app, kiln::Window& main, kiln::Window& extra) {
        EXPECT_EQ(notify(extra.webview(), "n-1", "Orphan", ""), resolved(shown));
        ASSERT_TRUE(wait_shown(1));
        ASSERT_TRUE(extra.destroy().ok());
        ASSERT_TRUE(run_until([&] { return !app.get_window("vorn-1"); }, 2s));
        fake_->emit("ActionInvoked", g_variant_new("(us)", 40u, "default"));
        ASSERT_TRUE(wait_calls(2));  // still removed from the server
        EXPECT_EQ(calls_named(*fake_, "CloseNotification"), std::vector<std::string>{"(40,)"});
        EXPECT_TRUE(*main.is_visible());
    });
}

// The server answers after the time limit: the page hears "error", and the notification the
// server shows anyway is taken back with the id its late answer gives. Later ones work.
TEST_F(NativeNotifications, OneShownAfterItsTimeLimitIsAnErrorAndIsTakenBack) {
    run([&](kiln::App& app, kiln::Window&, kiln::Window&) {
        auto page = open_window(app, "vorn-2", server_.url("/"), true);
        ASSERT_TRUE(eval_in(page.webview(), kRecorder).ok());
        platform::notifications::NotificationCenter::default_center()->set_time_limit(300ms);
        fake_->delay_answers("Notify", 1500ms);
        ASSERT_TRUE(eval_in(page.webview(), "track(new Notification('Slow')); 0").ok());
        EXPECT_TRUE(run_until([&] { return js_value(page.webview(), "events.join()") == "\"Slow:error\""; }, 5s));
        ASSERT_TRUE(wait_calls(2));
        EXPECT_EQ(calls_named(*fake_, "CloseNotification"), std::vector<std::string>{"(40,)"});

        fake_->delay_answers("Notify", 0ms);
        platform::notifications::NotificationCenter::default_center()->set_time_limit(kiln::kNotifyTimeLimit);
        ASSERT_TRUE(eval_in(page.webview(), "track(new Notification('Quick')); 0").ok());
        EXPECT_TRUE(
            run_until([&] { return js_value(page.webview(), "events.join()") == "\"Slow:error,Quick:show\""; }, 5s));
        ASSERT_TRUE(wait_shown(1));
        EXPECT_EQ(calls_named(*fake_, "CloseNotification").size(), 1u);
    });
}

// While the server holds its answers, the calls beyond those on the bus wait; one of them the
// page closes is never sent: the next one the server sees is the later notification.
TEST_F(NativeNotifications, OneClosedWhileWaitingForTheBusIsNeverSent) {
    run([&](kiln::App&, kiln::Window& main, kiln::Window&) {
        fake_->hold_answers("Notify");
        const auto busy = kiln::kNotifyCallsInFlight;
        ASSERT_TRUE(eval_in(main.webview(), "window.answers = []; for (let i = 0; i <= " + std::to_string(busy) +
                                                "; ++i) __KILN_INTERNALS__.invoke('send_notification', {params: {id: "
                                                "'n-' + i, title: 'Busy ' + i, body: '', icon: ''}})"
                                                ".then(() => answers.push('shown ' + i),"
                                                " (e) => answers.push(i + ': ' + e)); 0")
                        .ok());
        ASSERT_TRUE(wait_notify_calls(busy));
        EXPECT_EQ(call_command(main.webview(), "close_notification", "{id: 'n-" + std::to_string(busy) + "'}"),
                  resolved("null"));
        EXPECT_TRUE(run_until([&] { return js_value(main.webview(), "answers.length") == "1"; }, 5s));
        EXPECT_EQ(js_value(main.webview(), "answers[0]"),
                  "\"" + std::to_string(busy) + ": Failed to show notification: withdrawn before it was sent\"");
        fake_->release_answers();
        EXPECT_EQ(notify(main.webview(), "n-later", "Later", ""), resolved(shown));
        auto sent = calls_named(*fake_, "Notify");
        ASSERT_EQ(sent.size(), busy + 1);
        EXPECT_NE(sent.back().find("'Later'"), std::string::npos) << sent.back();
        EXPECT_EQ(fake_->most_waiting(), busy);
        EXPECT_EQ(js_value(main.webview(), "answers.length"), std::to_string(busy + 1));
    });
}

// While the server holds its answers, notifications wait up to the queue's limit; the next one
// is refused at once, and the rest are shown once the server answers.
TEST_F(NativeNotifications, BeyondTheWaitingLimitANotificationIsRefused) {
    run([&](kiln::App&, kiln::Window& main, kiln::Window&) {
        fake_->hold_answers("Notify");
        const auto count = kiln::kNotifyCallsInFlight + kiln::kNotifyMostWaiting + 1;
        ASSERT_TRUE(eval_in(main.webview(), "window.refused = []; window.shownCount = 0; for (let i = 0; i < " +
                                                std::to_string(count) +
                                                "; ++i) __KILN_INTERNALS__.invoke('send_notification', {params: {id: "
                                                "'n-' + i, title: 'Queued', body: 'number ' + i, icon: ''}})"
                                                ".then(() => shownCount++, (e) => refused.push(i + ': ' + e)); 0")
                        .ok());
        EXPECT_TRUE(run_until([&] { return js_value(main.webview(), "refused.length") == "1"; }, 10s));
        EXPECT_EQ(js_value(main.webview(), "refused[0]"),
                  "\"" + std::to_string(count - 1) +
                      ": Failed to show notification: too many notifications are waiting to be shown\"");
        fake_->release_answers();
        EXPECT_TRUE(run_until([&] { return js_value(main.webview(), "shownCount") == std::to_string(count - 1); }, 20s));
        EXPECT_EQ(count_calls(*fake_, "Notify"), count - 1);
    });
}

// The page's picture is still loading when the page closes the notification: it is never sent.
TEST_F(NativeNotifications, OneClosedWhileItsPictureLoadsIsNeverSent) {
    std::promise<void> release;
    auto released = release.get_future().share();
    server_.route("/slow.png", [released](const Request&) {
        released.wait_for(10s);
        return Response{404, "text/plain", "", {}};
    });
    run([&](kiln::App&, kiln::Window& main, kiln::Window&) {
        ASSERT_TRUE(eval_in(main.webview(),
                            "window.first = __KILN_INTERNALS__.invoke('send_notification', {params: "
                            "{id: 'n-1', title: 'Pictured', body: '', icon: location.origin + "
                            "'/slow.png'}}).catch((e) => String(e)); 0")
                        .ok());
        EXPECT_TRUE(run_until(
            [&] {
                for (const auto& request : server_.requests())
                    if (request.path == "/slow.png") return true;
                return false;
            },
            5s));
        EXPECT_EQ(call_command(main.webview(), "close_notification", "{id: 'n-1'}"), resolved("null"));
        release.set_value();
        auto first = call_async_in(main.webview(), "return await first;");
        EXPECT_EQ(first.ok() ? *first : first.error(), "\"Failed to show notification: withdrawn before it was sent\"");
        EXPECT_EQ(notify(main.webview(), "n-2", "Later", ""), resolved(shown));
        auto sent = calls_named(*fake_, "Notify");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find("'Later'"), std::string::npos) << sent[0];
    });
}

// A page makes 2,000 notifications and closes each soon after, while the server takes a while
// over each: no more than a few calls are on the bus at once, none fails, nothing the page closed
// stays shown, and a notification made afterwards is shown.
TEST_F(NativeNotifications, AFloodKeepsFewCallsOnTheBusAndLaterOnesWork) {
    run([&](kiln::App& app, kiln::Window&, kiln::Window&) {
        auto page = open_window(app, "vorn-2", server_.url("/"), true);
        ASSERT_TRUE(eval_in(page.webview(), kRecorder).ok());
        fake_->delay_answers("Notify", 5ms);
        auto flood = call_async_in(page.webview(), R"JS(
            for (let i = 0; i < 2000; ++i) {
              const n = new Notification('Flood', {body: 'message ' + i});
              n.onerror = () => events.push('error ' + i);
              setTimeout(() => n.close(), 20);
              if (i % 50 === 49) await new Promise((done) => setTimeout(done, 1));
            }
            await new Promise((done) => setTimeout(done, 30));
            return 'made';)JS",
                                   30s);
        ASSERT_TRUE(flood.ok()) << flood.error();
        ASSERT_TRUE(eval_in(page.webview(), "track(new Notification('After')); 0").ok());
        EXPECT_TRUE(run_until([&] { return js_value(page.webview(), "events.includes('After:show')") == "true"; }, 30s));
        EXPECT_EQ(js_value(page.webview(), "events.filter((e) => e.startsWith('error')).length"), "0");
        EXPECT_LE(fake_->most_waiting(), kiln::kNotifyCallsInFlight);
        // Everything the page closed is off the screen: of the ids the server gave (from 40 on,
        // in the order of the calls), only the last notification's is not closed.
        auto open_ids = [&] {
            std::set<uint32_t> ids;
            auto closed = closed_ids(*fake_);
            auto sent = count_calls(*fake_, "Notify");
            for (uint32_t id = 40; id < 40 + sent; ++id)
                if (!closed.contains(id)) ids.insert(id);
            return ids;
        };
        EXPECT_TRUE(run_until([&] { return open_ids().size() == 1; }, 10s)) << open_ids().size();
        EXPECT_EQ(last_notify_title(*fake_), "After");
        EXPECT_EQ(open_ids(), std::set<uint32_t>{static_cast<uint32_t>(40 + count_calls(*fake_, "Notify") - 1)});
        EXPECT_TRUE(wait_shown(1));
    });
}

}
}
