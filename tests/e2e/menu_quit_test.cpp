// The built program ended through its menu's Quit, as the menu item and Ctrl+Q fire it.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Builds the parameters of org.gtk.Actions.Activate: the action name, an array holding the target
// if one is given (empty otherwise), and an empty platform-data dictionary. The result is a
// floating GVariant, which the D-Bus call consumes.
GVariant* activation(const std::string& action, GVariant* target) {
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    if (target) g_variant_builder_add(&parameters, "v", target);
    return g_variant_new("(sava{sv})", action.c_str(), &parameters, nullptr);
}

// Activates an action of the running application over its session bus, as GTK's exported
// action group offers it.
bool activate_app_action(const std::string& bus, const std::string& action, GVariant* target = nullptr) {
    GError* error = nullptr;
    // Opens a fresh connection to the given address, the test's own bus, instead of the test
    // process's session bus. MESSAGE_BUS_CONNECTION registers it on that bus so it can call a
    // well-known name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    // Waits up to 5000 ms for the reply; the reply type is not checked.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.lystrand.vorn", "/org/lystrand/vorn",
                                                  "org.gtk.Actions", "Activate", activation(action, target), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Success means only that a reply came; any error is also recorded as a test failure.
    bool ok = reply != nullptr;
    if (reply) g_variant_unref(reply);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    // The connection is released on every path that opened it.
    g_object_unref(connection);
    return ok;
}

TEST(MenuQuit, QuitEndsWithStatusZeroAndSavesTheLastAddress) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>menu quitter</title><p>page</p>");
    TempFolder home;
    SessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    Program program(std::getenv("VORN_TEST_APP"),
                    test_app_args(home, app_config_for(server.url("/"), R"({"title": "Menu Quitter"})")), home.path(),
                    {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // Waiting for the window gives the program time to export its actions on the bus before "quit"
    // is activated.
    ASSERT_TRUE(window_visible("Menu Quitter", 20s)) << program.stderr_text();
    ASSERT_TRUE(activate_app_action(bus.address(), "quit"));
    auto status = program.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << program.stderr_text();
    EXPECT_EQ(*status, 0);
    // The address saved on quit must be exactly the page's URL, with no trailing newline.
    EXPECT_EQ(read_file(program.data_dir() + "/last-url.txt"), server.url("/"));
}

TEST(MenuQuit, ClearCacheAndRestartStartsTheSameProgramAgainWithoutTheSiteData) {
    LoopbackServer server;
    // A cookie, which the engine writes to its store at once.
    server.serve("/", R"(<!doctype html><title>restarter</title><script>
        addEventListener('load', () => fetch('/stored'));
        </script>)");
    // Each request reports whether it carried the cookie and sets the cookie again, so the first
    // visit reports "none" and later visits report "kept" until the store is cleared.
    server.route("/stored", [](const Request& request) {
        auto cookie = request.headers.find("cookie");
        bool kept = cookie != request.headers.end() && cookie->second.find("mark=kept") != std::string::npos;
        Response response;
        response.content_type = "text/plain";
        response.body = kept ? "kept" : "none";
        response.headers.push_back({"Set-Cookie", "mark=kept; Max-Age=3600; Path=/"});
        return response;
    });
    // Rebuilds the outcome of every /stored request from the server's log, in the order the
    // requests arrived.
    auto marks = [&] {
        std::vector<std::string> seen;
        for (const auto& request : server.requests()) {
            if (request.path != "/stored") continue;
            auto cookie = request.headers.find("cookie");
            seen.push_back(cookie != request.headers.end() && cookie->second.find("mark=kept") != std::string::npos
                               ? "kept"
                               : "none");
        }
        return seen;
    };
    // Waits up to 20 s until at least `count` /stored requests have arrived.
    auto wait_marks = [&](std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (marks().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        return marks().size() >= count;
    };
    TempFolder home;
    auto config = app_config_for(server.url("/"), R"({"title": "Restarter"})");
    {
        // First the site gets its cookie, which an ordinary quit keeps.
        SessionBus bus;
        // This instance lives in its own scope with its own bus, so it has exited and released its
        // bus before the second instance starts.
        Program first(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(),
                      {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
        ASSERT_TRUE(wait_marks(1)) << first.stderr_text();
        ASSERT_TRUE(activate_app_action(bus.address(), "quit"));
        ASSERT_TRUE(first.wait_exit(20s).has_value());
    }
    SessionBus bus;
    Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(),
                    {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // The second start reads the kept cookie, so its mark is "kept".
    ASSERT_TRUE(wait_marks(2)) << program.stderr_text();
    int pid = program.pid();
    // The "menu" action takes the menu entry's name as a string target.
    ASSERT_TRUE(activate_app_action(bus.address(), "menu", g_variant_new_string("clear_cache_restart")));
    ASSERT_TRUE(wait_marks(3)) << program.stderr_text();
    // An unchanged pid shows that the restart replaced the program image inside the same process.
    EXPECT_EQ(program.pid(), pid) << "the same process started again in place";
    // A worked trace of the cookie: "none" on the first visit, "kept" after an ordinary quit and
    // restart, "none" once the cache and site data are cleared.
    EXPECT_EQ(marks(), (std::vector<std::string>{"none", "kept", "none"}));
    ASSERT_TRUE(activate_app_action(bus.address(), "quit"));
    auto status = program.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << program.stderr_text();
    EXPECT_EQ(*status, 0);
}

TEST(MenuQuit, ControlQInTheWindowQuitsToo) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>key quitter</title><p>page</p>");
    TempFolder home;
    Program program(std::getenv("VORN_TEST_APP"),
                    test_app_args(home, app_config_for(server.url("/"), R"({"title": "Key Quitter"})")), home.path());
    ASSERT_TRUE(window_visible("Key Quitter", 20s)) << program.stderr_text();
    // A busy display may lose the activation or the key: press again while the program runs.
    std::optional<int> status;
    // Up to three presses with 5 s of waiting after each, stopping as soon as the program exits.
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
        // --sync makes xdotool wait until the window is active, so the key goes to it.
        std::system("xdotool search --sync --onlyvisible --name 'Key Quitter' windowactivate --sync");
        // The modifier held down on its own first, as a person presses it.
        std::system("xdotool keydown ctrl sleep 0.1 key q sleep 0.1 keyup ctrl");
        status = program.wait_exit(5s);
    }
    ASSERT_TRUE(status.has_value()) << program.stderr_text();
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(read_file(program.data_dir() + "/last-url.txt"), server.url("/"));
}

}
}
