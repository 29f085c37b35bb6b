// The built program with its tray on and starting to the tray: no window until the tray's
// left click, then the tray menu's Quit saves the window state and ends with status 0.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "loopback_server.h"
#include "private_session_bus.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// The comma expression calls use_private_session_bus during static initialization, before any test
// body runs, and always yields true; the tests assert on it so that each depends on that call
// having run.
const bool bus_installed = (use_private_session_bus(), true);

const char* kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface></node>)xml";

// Publishes a watcher at the well-known name and path that answers every method call with an empty
// tuple and records it for call_count and calls; host_registered only sets the property, and the
// object lasts as long as the returned pointer.
std::unique_ptr<FakeBusObject> fake_watcher(bool host_registered) {
    auto watcher = std::make_unique<FakeBusObject>("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                   kWatcherXml,
                                                   [](const std::string&, GVariant*) { return g_variant_new("()"); });
    watcher->set_property("IsStatusNotifierHostRegistered", g_variant_new_boolean(host_registered));
    return watcher;
}

// Counts non-overlapping matches, since each search resumes after the previous match: "aaa" holds
// "aa" once; the tests use it to require exactly one "[Vorn] " line.
size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A synchronous session-bus call with a 5000 ms timeout; on failure it records a non-fatal
// expectation with the error and returns an empty pointer, so callers must test the reply.
GVariantPtr call(const std::string& name, const char* path, const char* interface, const char* method, GVariant* args) {
    GObjectPtr<GDBusConnection> bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    GErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), name.c_str(), path, interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    EXPECT_TRUE(reply) << method << ": " << error.message();
    return reply;
}

// GetLayout from root id 0 with depth -1 (every level) and an empty property list (all
// properties), then the entry labelled Quit; -1 when the layout call failed.
int quit_entry(const std::string& name) {
    auto layout = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return layout ? dbusmenu_entry_id(dbusmenu_entries(layout.get()), "Quit") : -1;
}

TEST(TrayProgram, StartsToTheTrayShowsOnTheLeftClickAndQuitsFromItsMenu) {
    ASSERT_TRUE(bus_installed);
    // The watcher exists before the program starts, with a host registered, so the program's
    // registration reaches it and it should start to the tray.
    auto fake = fake_watcher(true);
    auto& watcher = *fake;
    ASSERT_TRUE(watcher.ready());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>tray page</title><p>tray</p>");
    TempFolder home;
    auto config = app_config_for(server.url("/"), R"({"title": "Tray Page", "start_to_tray": true})",
                                 R"({"system_tray": {"macos": true, "linux": true, "windows": false}})");
    Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(),
                    {{"DBUS_SESSION_BUS_ADDRESS", g_getenv("DBUS_SESSION_BUS_ADDRESS")}, {"LANGUAGE", "en_US"}});
    // Polls for up to 20 s for the first registration, then requires exactly one.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (watcher.call_count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(watcher.call_count(), 1u) << program.stderr_text();
    const char* service = nullptr;
    // "&s" borrows the string from inside the recorded parameters, so it is copied into name at
    // once.
    g_variant_get(watcher.calls()[0].parameters.get(), "(&s)", &service);
    std::string name = service;

    // Loaded, past the 3-second reveal, and still hidden.
    deadline = std::chrono::steady_clock::now() + 20s;
    while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    // Waiting for the first request places the page load before this 4 s check, which outlasts the
    // 3 s reveal by a second.
    EXPECT_FALSE(window_visible("Tray Page", 4s));

    // Activate at (0, 0) is the tray item's left click.
    call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    EXPECT_TRUE(window_visible("Tray Page", 10s)) << program.stderr_text();

    int quit = quit_entry(name);
    ASSERT_GE(quit, 0);
    // A dbusmenu Event: the Quit entry's id, "clicked", an int32 payload of 0 and timestamp 0.
    call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
    expect_quit_in_order(program, server.url("/"));
}

// Stock desktops often run no tray: a window that would start in the tray shows instead, and the
// tray item still registers with a watcher that starts later.
TEST(TrayProgram, StartingToTheTrayWithNoTrayHostShowsTheWindow) {
    ASSERT_TRUE(bus_installed);
    struct Case {
        const char* name;
        bool watcher;  // a watcher runs, with no host registered
    } cases[] = {{"no watcher", false}, {"a watcher without a host", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the "no watcher" case nothing holds the watcher name while the program starts.
        auto watcher = c.watcher ? fake_watcher(false) : nullptr;
        LoopbackServer server;
        server.serve("/", "<!doctype html><title>hostless</title><p>no host</p>");
        TempFolder home;
        auto config = app_config_for(server.url("/"), R"({"title": "Hostless Tray", "start_to_tray": true})",
                                     R"({"system_tray": {"macos": true, "linux": true, "windows": false}})");
        Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(),
                        {{"DBUS_SESSION_BUS_ADDRESS", g_getenv("DBUS_SESSION_BUS_ADDRESS")}});
        ASSERT_TRUE(window_visible("Hostless Tray", 20s)) << program.stderr_text();
        auto text = program.stderr_text();
        // Exactly one "[Vorn] " line: the notice below and nothing else.
        EXPECT_EQ(count_of(text, "[Vorn] "), 1u) << text;
        EXPECT_NE(text.find("[Vorn] No tray host is running; the window is shown instead of starting in the tray."),
                  std::string::npos)
            << text;
        // Only when no watcher was present at the start: one that appears afterwards must still
        // receive exactly one registration within 10 s.
        if (!watcher) {
            auto late = fake_watcher(true);
            EXPECT_TRUE(wait_for([&] { return late->call_count() == 1; }, 10s)) << "no registration";
        }
        program.terminate();
    }
}

TEST(TrayProgram, WithoutASessionBusTheProgramStillStarts) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>busless page</title><p>no bus</p>");
    TempFolder home;
    // Starting to the tray too: with no bus there is no tray to start in.
    auto config = app_config_for(server.url("/"), R"({"title": "Busless Page", "start_to_tray": true})",
                                 R"({"system_tray": {"macos": true, "linux": true, "windows": false}})");
    // The bus address names a socket inside the temp folder that nothing listens on, so connecting
    // fails.
    Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(),
                    {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.file("no-bus")}});
    EXPECT_TRUE(window_visible("Busless Page", 20s)) << program.stderr_text();
    EXPECT_NE(program.stderr_text().find("[Vorn] No session bus; the tray item is not shown."), std::string::npos)
        << program.stderr_text();
    EXPECT_EQ(count_of(program.stderr_text(), "[Vorn] "), 1u) << program.stderr_text();
    program.terminate();
}

}
}
