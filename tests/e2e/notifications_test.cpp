// The built program with a notification server on its session bus: the setup hook chooses
// native notifications, the page's Notification reaches the server with a default action, and
// a click on it brings the page's click event.
#include <gtest/gtest.h>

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
    Program program(std::getenv("VORN_TEST_APP"),
                    test_app_args(home, app_config_for(server.url("/"), R"({"title": "Notifier"})")), home.path(),
                    {{"DBUS_SESSION_BUS_ADDRESS", g_getenv("DBUS_SESSION_BUS_ADDRESS")}});
    ASSERT_TRUE(requested(server, "/shown", 20s)) << program.stderr_text();
    auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "Notify");
    auto notify = variant_text(calls[0].parameters.get());
    EXPECT_EQ(notify.rfind("('Lystrand', 0, '', 'Hello', 'from the page', ['default', 'Open'], {", 0), 0u) << notify;

    ASSERT_TRUE(fake->emit("ActionInvoked", g_variant_new("(us)", 21u, "default")));
    EXPECT_TRUE(requested(server, "/clicked", 10s)) << program.stderr_text();
    EXPECT_EQ(variant_text(fake->calls().back().parameters.get()), "(21,)");
    program.terminate();
}

}
}
