// A dock or shell activating the running program brings back its hidden main window.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "loopback_server.h"
#include "program.h"
#include "util/gobject_ptr.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

std::string test_app() { return std::getenv("VORN_TEST_APP"); }

// What a dock does: org.freedesktop.Application.Activate on the application's name.
bool activate(const std::string& bus_address) {
    GErrorSlot error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus) {
        ADD_FAILURE() << error.message();
        return false;
    }
    GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.lystrand.vorn", "/org/lystrand/vorn",
                                                  "org.freedesktop.Application", "Activate",
                                                  g_variant_new("(a{sv})", nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, error.out()));
    if (!reply) ADD_FAILURE() << error.message();
    return static_cast<bool>(reply);
}

void close_window(const std::string& id) {
    EXPECT_TRUE(close_through_window_manager(id));
}

TEST(Reopen, ActivationBringsBackTheHiddenMainWindowOfAMultiInstanceProgram) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>Reopened</title><p>page</p>");
    TempFolder home;
    SessionBus bus;
    Program program(test_app(),
                    test_app_args(home, app_config_for(server.url("/"), R"({"title": "Reopener", "hide_on_close": true})",
                                                       R"({"multi_instance": true})")),
                    home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(window_visible("Reopener", 15s)) << program.stderr_text();
    auto shown = visible_windows("Reopener");
    ASSERT_EQ(shown.size(), 1u);
    close_window(shown.front());
    ASSERT_TRUE(wait_for([] { return visible_windows("Reopener").empty(); }, 5s)) << "the close did not hide it";
    ASSERT_TRUE(program.running());

    ASSERT_TRUE(activate(bus.address()));
    EXPECT_TRUE(window_visible("Reopener", 5s)) << program.stderr_text();
    EXPECT_TRUE(program.running());
}

}
}
