// The built program with a notification server on its session bus: the setup hook chooses
// native notifications, the page's Notification reaches the server with a default action, a
// click on it brings the page's click event, and a page's flood on a real server leaves on
// screen only what the page keeps.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "loopback_server.h"
#include "private_session_bus.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

const bool bus_installed = (use_private_session_bus(), true);

bool requested(const LoopbackServer& server, const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& request : server.requests())
            if (request.path == path) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A PNG picture of `width` by `height`.
std::string png(int width, int height) {
    auto picture = adopt_gobject(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
    gdk_pixbuf_fill(picture.get(), 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(picture.get(), &buffer, &size, "png", nullptr, nullptr));
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

std::vector<FakeBusObject::Call> notify_calls(const FakeBusObject& fake) {
    std::vector<FakeBusObject::Call> found;
    for (auto& call : fake.calls())
        if (call.method == "Notify") found.push_back(std::move(call));
    return found;
}

// The test program on `url` under `title`, on this test's session bus and so its notification
// server.
struct Notifier : Program {
    Notifier(const TempFolder& home, const std::string& url, const std::string& title)
        : Program(std::getenv("VORN_TEST_APP"),
                  test_app_args(home, app_config_for(url, R"({"title": ")" + title + R"("})")), home.path(),
                  {{"DBUS_SESSION_BUS_ADDRESS", g_getenv("DBUS_SESSION_BUS_ADDRESS")}}) {}
};

// A page that raises one notification on load and reports its "show" or "error".
void serve_notifier(LoopbackServer& server, const std::string& script) {
    server.serve("/", "<!doctype html><title>notifier</title><script>" + script +
                          "addEventListener('load', () => { const n = make();"
                          " n.onshow = () => fetch('/shown'); n.onerror = () => fetch('/error'); });</script>");
    server.serve("/shown", "");
    server.serve("/error", "");
}

TEST(Notifications, WithoutAServerThePageHearsAnError) {
    ASSERT_TRUE(bus_installed);
    LoopbackServer server;
    serve_notifier(server, "const make = () => new Notification('Unheard', {body: 'nobody listens'});");
    TempFolder home;
    Notifier program(home, server.url("/"), "Unheard");
    ASSERT_TRUE(requested(server, "/error", 20s)) << program.stderr_text();
    // "error" and "show" exclude each other: the page heard no "show" before it.
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/shown");
    program.terminate();
}

// A server that reads markup in bodies gets the page's text escaped, so it shows as written;
// the page's picture is fetched with the site's cookies and goes out as pixels.
TEST(Notifications, AMarkupServerGetsTheBodyEscapedAndThePagesPicture) {
    ASSERT_TRUE(bus_installed);
    auto fake = fake_notification_server(31, {"actions", "body", "body-markup"});
    ASSERT_TRUE(fake->ready());
    LoopbackServer server;
    serve_notifier(server,
                   "document.cookie = 'visit=yes';"
                   "const make = () => new Notification('Tom & <Jerry>',"
                   " {body: '<b>bold</b> & <a href=\"x\">link</a>', icon: '/icon.png'});");
    server.serve("/icon.png", png(16, 8), "image/png");
    TempFolder home;
    Notifier program(home, server.url("/"), "Marked");
    ASSERT_TRUE(requested(server, "/shown", 20s)) << program.stderr_text();
    auto calls = notify_calls(*fake);
    ASSERT_EQ(calls.size(), 1u);
    auto notify = variant_text(calls[0].parameters.get());
    // The summary is plain text to every server; only the body is read as markup.
    EXPECT_NE(notify.find("'Tom & <Jerry>', '&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;link&lt;/a&gt;'"),
              std::string::npos)
        << notify;
    EXPECT_NE(notify.find("'image-data': <(16, 8, 64, true, 8, 4, "), std::string::npos) << notify.substr(0, 400);
    std::string cookie;
    for (const auto& request : server.requests())
        if (request.path == "/icon.png" && request.headers.contains("cookie")) cookie = request.headers.at("cookie");
    EXPECT_EQ(cookie, "visit=yes");
    program.terminate();
}

TEST(Notifications, APageNotificationGoesToTheServerAndItsClickComesBack) {
    auto fake = fake_notification_server(21);
    ASSERT_TRUE(fake->ready());
    LoopbackServer server;
    server.serve("/", R"(<!doctype html><title>notifier</title><script>
        addEventListener('load', () => {
          const n = new Notification('Hello', {body: 'from the page'});
          n.onshow = () => fetch('/shown');
          n.onclick = () => fetch('/clicked');
        });
        </script>)");
    server.serve("/shown", "");
    server.serve("/clicked", "");
    TempFolder home;
    Notifier program(home, server.url("/"), "Notifier");
    ASSERT_TRUE(requested(server, "/shown", 20s)) << program.stderr_text();
    auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "Notify");
    auto notify = variant_text(calls[0].parameters.get());
    EXPECT_EQ(notify.rfind("('Lystrand', 0, '', 'Hello', 'from the page', ['default', 'Open'], {", 0), 0u) << notify;

    // The user works in another program's window, and ours is on another workspace, when the click
    // comes: it brings ours forward, where the user is.
    ASSERT_TRUE(window_visible("Notifier", 15s)) << program.stderr_text();
    const std::string main = visible_windows("Notifier").front();
    const std::string elsewhere = current_desktop() == "1" ? "2" : "1";
    EXPECT_EQ(std::system(("xdotool set_desktop_for_window " + main + " " + elsewhere).c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return desktop_of(main) == elsewhere; }, 10s));
    auto cover = covering_window(home, "Notifier cover");
    ASSERT_TRUE(cover);
    const std::string other = visible_windows("Notifier cover").front();
    EXPECT_EQ(std::system(("timeout 5 xdotool windowactivate --sync " + other + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_TRUE(wait_for([&] { return in_front(other); }, 10s)) << active_window() << " " << topmost_window();

    ASSERT_TRUE(fake->emit("ActionInvoked", g_variant_new("(us)", 21u, "default")));
    EXPECT_TRUE(requested(server, "/clicked", 10s)) << program.stderr_text();
    EXPECT_EQ(variant_text(fake->calls().back().parameters.get()), "(21,)");
    EXPECT_TRUE(wait_for([&] { return in_front(main); }, 10s))
        << "active " << active_window() << ", on top " << topmost_window() << ", main " << main;
    EXPECT_EQ(desktop_of(main), current_desktop());
    program.terminate();
}

// A page makes 2,000 notifications and closes each soon after, as chat and mail pages do, then
// one it keeps: on a real server that one is shown and is all that stays on screen, and none of
// the page's notifications hears "error".
TEST(Notifications, AFloodOnARealServerLeavesOnScreenOnlyWhatThePageKeeps) {
    TestNotificationServer real;
    ASSERT_TRUE(real.ok());
    LoopbackServer server;
    server.serve("/", R"(<!doctype html><title>flood</title><script>
        addEventListener('load', async () => {
          let errors = 0;
          for (let i = 0; i < 2000; ++i) {
            const n = new Notification('Flood', {body: 'message ' + i});
            n.onerror = () => errors++;
            setTimeout(() => n.close(), 20);
            if (i % 50 === 49) await new Promise((done) => setTimeout(done, 1));
          }
          await new Promise((done) => setTimeout(done, 100));
          const kept = new Notification('Kept', {body: 'after the flood'});
          kept.onshow = () => fetch('/shown?errors=' + errors);
          kept.onerror = () => fetch('/error');
        });
        </script>)");
    server.serve("/shown", "");
    server.serve("/error", "");
    TempFolder home;
    Notifier program(home, server.url("/"), "Flood");
    ASSERT_TRUE(requested(server, "/shown", 60s)) << program.stderr_text();
    for (const auto& request : server.requests()) {
        if (request.path == "/shown") {
            EXPECT_EQ(request.query, "errors=0");
        }
        EXPECT_NE(request.path, "/error");
    }
    EXPECT_TRUE(wait_for([&] { return real.showing() == 1u; }, 10s)) << real.showing().value_or(0);
    program.terminate();
}

}
}
