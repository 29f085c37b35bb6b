// Without a notification server on the bus at start the click handler is not installed and
// notifications go through the notification plugin, which cannot report clicks, suppresses
// nothing and fails while no server takes them. The machine seems to have a server installed,
// activatable from a standard service folder, as desktops do: the test's bus must never start it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/invoke/dispatcher.h"
#include "app/notification/notification_activation.h"
#include "command_test_support.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "private_session_bus.h"
#include "program.h"

namespace vorn::test {
namespace {

constexpr const char* kServerName = "org.freedesktop.Notifications";

// A notification server installed in a data folder's dbus-1/services. Starting it only leaves a mark.
struct InstalledServer {
    TempFolder data{"vorn-data-dirs"};
    std::string mark = data.file("started");

    InstalledServer() {
        std::filesystem::create_directories(data / "dbus-1/services");
        std::string server = data.file("notification-server");
        write_file(server, "#!/bin/sh\necho started >> '" + mark + "'\n");
        chmod(server.c_str(), 0755);
        write_file(data.file("dbus-1/services/org.freedesktop.Notifications.service"),
                   std::string("[D-BUS Service]\nName=") + kServerName + "\nExec=" + server + "\n");
    }
    bool started() const { return std::filesystem::exists(mark); }
    // The standard data folders with this one first.
    std::string data_dirs() const {
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        return data.path() + ":" + (dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    }
};

// The machine's server for this process, in place before any bus starts.
const InstalledServer& installed_server() {
    static const InstalledServer server;
    static const bool in_place = setenv("XDG_DATA_DIRS", server.data_dirs().c_str(), 1) == 0;
    (void)in_place;
    return server;
}

const bool bus_installed = (installed_server(), use_private_session_bus(), true);

// Asks `bus` to start the server, waiting `timeout_ms` for the answer; answers the bus's error
// name, empty when it started.
std::string start_server(GDBusConnection* bus, int timeout_ms) {
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "StartServiceByName",
                                                  g_variant_new("(su)", kServerName, 0u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, error.out()));
    if (reply) return {};
    GCharPtr remote(error.get() ? g_dbus_error_get_remote_error(error.get()) : nullptr);
    return remote ? remote.get() : "unknown";
}

// The fixture is sound: a bus started from the machine's own session configuration, which reads
// the standard service folders, does start the installed server.
TEST(NotificationFallback, TheMachinesSessionConfigurationWouldStartTheInstalledServer) {
    InstalledServer installed;
    TempFolder home;
    GErrorSlot error;
    GObjectPtr<GSubprocessLauncher> launcher = adopt_gobject(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    g_subprocess_launcher_setenv(launcher.get(), "XDG_DATA_HOME", home.path().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher.get(), "XDG_DATA_DIRS", installed.data_dirs().c_str(), TRUE);
    GObjectPtr<GSubprocess> daemon = adopt_gobject(g_subprocess_launcher_spawn(
        launcher.get(), error.out(), "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr));
    ASSERT_TRUE(daemon) << error.message();
    GObjectPtr<GDataInputStream> lines = adopt_gobject(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon.get())));
    GCharPtr address(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(address);
    GObjectPtr<GDBusConnection> bus = adopt_gobject(
        g_dbus_connection_new_for_address_sync(address.get(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.out()));
    ASSERT_TRUE(bus) << error.message();
    // The fake ends without taking the name, so the bus waits in vain for it; but it ran.
    EXPECT_NE(start_server(bus.get(), 1000), "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_TRUE(wait_for([&] { return installed.started(); }, 10s));
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    g_subprocess_send_signal(daemon.get(), SIGTERM);
    g_subprocess_wait(daemon.get(), nullptr, nullptr);
}

TEST(NotificationFallback, WithoutAServerTheCallFailsAndAServerThatStartsLaterShowsEveryWindows) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>page</title>");
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    run_app(builder, [&](kiln::App app) {
        EXPECT_FALSE(notification::install_native_notifications(app));
        EXPECT_FALSE(notification::native_notifications_enabled());
        std::vector<kiln::Window> windows;
        for (const char* label : {"vorn", "vorn-1"}) {
            auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(server.url("/"))).build();
            ASSERT_TRUE(window.ok()) << window.error();
            ASSERT_TRUE(wait_loaded(window->webview()));
            windows.push_back(*window);
        }
        const std::string notify = "{params: {id: 'n-1', title: 'Same', body: 'Text', icon: '/i.png'}}";
        for (const auto& window : windows) {
            auto answer = call_command(window.webview(), "send_notification", notify);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.payload.rfind("Failed to show notification: ", 0), 0u) << answer.payload;
        }
        // Looked for once at start, the server that comes later still gets them, unsuppressed.
        auto fake = fake_notification_server(7);
        ASSERT_TRUE(fake->ready());
        for (const auto& window : windows) {
            EXPECT_EQ(call_command(window.webview(), "send_notification", notify),
                      resolved(R"({"nativeClick":false,"suppressed":false})"))
                << window.label();
            EXPECT_EQ(call_command(window.webview(), "close_notification", "{id: 'n-1'}"), resolved("null"));
        }
        EXPECT_EQ(fake->call_count(), 2u);
    });
    // The test's bus knows no such service, so the installed one never ran.
    GErrorSlot error;
    GObjectPtr<GDBusConnection> bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(bus) << error.message();
    EXPECT_EQ(start_server(bus.get(), 10000), "org.freedesktop.DBus.Error.ServiceUnknown");
    EXPECT_FALSE(installed_server().started());
}

// How the page's `count` notifications, sent at once with ids of their own, were answered.
std::map<std::string, int> notification_flood(WebKitWebView* view, int count) {
    auto settled = call_async_in(
        view,
        "const calls = [];"
        "for (let i = 0; i < " +
            std::to_string(count) +
            "; i++)"
            "  calls.push(__KILN_INTERNALS__.invoke('send_notification',"
            "    {params: {id: 'n' + i, title: 'Flood', body: 'message ' + i, icon: ''}}));"
            "const all = await Promise.allSettled(calls);"
            "return all.map(s => s.status === 'fulfilled' ? 'shown'"
            "  : String(s.reason).startsWith('Failed to show notification: ') ? 'refused' : String(s.reason));",
        std::chrono::seconds(60));
    std::map<std::string, int> answers;
    if (!settled) return {{"<no answer: " + settled.error() + ">", 1}};
    for (const auto& answer : nlohmann::json::parse(*settled)) ++answers[answer.get<std::string>()];
    return answers;
}

// A flood asks the server for its capabilities once per round trip, not once per notification:
// without a server every one is refused (none carries its picture across the bus for nothing),
// and with one every one is shown.
TEST(NotificationFallback, AFloodAsksForCapabilitiesAFewTimesAndIsAnsweredInFull) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>page</title>");
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/"))).build();
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(wait_loaded(window->webview()));
        EXPECT_EQ(notification_flood(window->webview(), 2000), (std::map<std::string, int>{{"refused", 2000}}));

        auto fake = fake_notification_server(1, {"body"});
        ASSERT_TRUE(fake->ready());
        EXPECT_EQ(notification_flood(window->webview(), 600), (std::map<std::string, int>{{"shown", 600}}));
        std::map<std::string, int> methods;
        for (const auto& call : fake->calls()) ++methods[call.method];
        EXPECT_EQ(methods["Notify"], 600);
        EXPECT_GE(methods["GetCapabilities"], 1);
        EXPECT_LE(methods["GetCapabilities"], 60);
    });
}

}
}
