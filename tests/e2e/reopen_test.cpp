// A dock or shell activating the running program brings back its hidden or minimized main window,
// and brings it forward where the user is when it is covered or on another workspace.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "loopback_server.h"
#include "program.h"
#include "util/gobject_ptr.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Every Program in this file is launched from the path held in the environment variable
// VORN_TEST_APP.
std::string test_app() { return std::getenv("VORN_TEST_APP"); }

// What a dock does: org.freedesktop.Application.Activate on the application's name.
bool activate(const std::string& bus_address) {
    // A single error slot serves both the connection and the call, and a failure is recorded with
    // its message. Because ADD_FAILURE does not stop the test, callers wrap the returned flag in
    // ASSERT_TRUE.
    GErrorSlot error;
    // The connection is opened from the given address so the call reaches the test's private
    // SessionBus. The MESSAGE_BUS_CONNECTION flag makes GIO authenticate and register with the bus
    // before the call is sent.
    auto bus = GObjectPtr<GDBusConnection>::adopt(
        g_dbus_connection_new_for_address_sync(bus_address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.out()));
    if (!bus) {
        ADD_FAILURE() << error.message();
        return false;
    }
    // A NULL builder for the a{sv} argument yields an empty platform-data dictionary. The call
    // targets the well-known name org.lystrand.vorn and waits at most 5000 ms for a reply.
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.lystrand.vorn", "/org/lystrand/vorn", "org.freedesktop.Application", "Activate",
        g_variant_new("(a{sv})", nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) ADD_FAILURE() << error.message();
    // The result is true only when a reply arrived, meaning the running program accepted Activate.
    return static_cast<bool>(reply);
}

// Uses EXPECT rather than ASSERT, so a failed close is recorded while the caller's own wait for
// the window to disappear still runs and reports.
void close_window(const std::string& id) { EXPECT_TRUE(close_through_window_manager(id)); }

// Counts only requests for the root path, one per window that loaded the page, so other paths the
// page may fetch do not change the count.
size_t page_requests(const LoopbackServer& server) {
    size_t count = 0;
    for (const auto& request : server.requests())
        if (request.path == "/") ++count;
    return count;
}

// With several windows allowed, a dock's activation brings back the main window and opens none;
// a second launch from the command line still opens an additional window.
TEST(Reopen, WithMultiWindowActivationShowsTheSameMainWindowAndOpensNone) {
    LoopbackServer server;
    // Tabbed windows take the page's title.
    server.serve("/", "<!doctype html><title>Multi Reopener</title><p>page</p>");
    TempFolder home;
    SessionBus bus;
    // The program gets the private bus address, so its name is registered there and both
    // activate() and a second launch can reach it.
    std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    // hide_on_close makes a close hide the window instead of ending the program; multi_window is
    // passed in the third argument.
    auto config = app_config_for(server.url("/"), R"({"title": "Multi Reopener", "hide_on_close": true})",
                                 R"({"multi_window": true})");
    Program program(test_app(), test_app_args(home, config), home.path(), env);
    ASSERT_TRUE(window_visible("Multi Reopener", 15s)) << program.stderr_text();
    // The window ids are kept so later checks can prove that the same window came back rather than
    // a new one.
    auto shown = visible_windows("Multi Reopener");
    ASSERT_EQ(shown.size(), 1u);
    close_window(shown.front());
    // An empty list means the window is out of sight; program.running() in later checks shows the
    // program did not end.
    ASSERT_TRUE(wait_for([] { return visible_windows("Multi Reopener").empty(); }, 5s)) << "the close did not hide it";

    ASSERT_TRUE(activate(bus.address()));
    ASSERT_TRUE(window_visible("Multi Reopener", 5s)) << program.stderr_text();
    // Comparing the whole id list with the saved one passes only when exactly the original single
    // window is visible.
    EXPECT_EQ(visible_windows("Multi Reopener"), shown) << "not the main window";

    // The sentinel: the second launch's window loads after any window the activation opened.
    Program second(test_app(), test_app_args(home, config), home.path(), env);
    // The second process must exit with status 0 within 10 s while the first keeps running.
    auto status = second.wait_exit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    ASSERT_TRUE(wait_for([] { return visible_windows("Multi Reopener").size() >= 2; }, 10s)) << program.stderr_text();
    // Any window opened by the earlier activation would have loaded the root page too and made
    // this count 3.
    EXPECT_EQ(page_requests(server), 2u) << "the main window's load and the second launch's window only";
    EXPECT_EQ(visible_windows("Multi Reopener").size(), 2u);
    EXPECT_TRUE(program.running());
}

// Same hide-and-activate sequence as above, but with multi_instance set instead of multi_window.
TEST(Reopen, ActivationBringsBackTheHiddenMainWindowOfAMultiInstanceProgram) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>Reopened</title><p>page</p>");
    TempFolder home;
    SessionBus bus;
    Program program(test_app(),
                    test_app_args(home,
                                  app_config_for(server.url("/"), R"({"title": "Reopener", "hide_on_close": true})",
                                                 R"({"multi_instance": true})")),
                    home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(window_visible("Reopener", 15s)) << program.stderr_text();
    auto shown = visible_windows("Reopener");
    ASSERT_EQ(shown.size(), 1u);
    close_window(shown.front());
    ASSERT_TRUE(wait_for([] { return visible_windows("Reopener").empty(); }, 5s)) << "the close did not hide it";
    // Still running after the close, so the window was hidden rather than the program stopped.
    ASSERT_TRUE(program.running());

    ASSERT_TRUE(activate(bus.address()));
    EXPECT_TRUE(window_visible("Reopener", 5s)) << program.stderr_text();
    EXPECT_TRUE(program.running());
}

// A minimized window is out of sight: the dock's activation brings it back, unminimized.
TEST(Reopen, ActivationUnminimizesAProgramWhoseWindowsAreAllMinimized) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>Minimized</title><p>page</p>");
    TempFolder home;
    SessionBus bus;
    Program program(test_app(), test_app_args(home, app_config_for(server.url("/"), R"({"title": "Minimizer"})")),
                    home.path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(window_visible("Minimizer", 15s)) << program.stderr_text();
    auto shown = visible_windows("Minimizer");
    ASSERT_EQ(shown.size(), 1u);
    // timeout bounds xdotool to 5 s and --sync waits until the window is minimized; std::system
    // returns 0 only if xdotool succeeded within that limit.
    EXPECT_EQ(std::system(("timeout 5 xdotool windowminimize --sync " + shown.front() + " >/dev/null 2>&1").c_str()), 0);
    // visible_windows no longer lists a minimized window, which this wait relies on before
    // activating.
    ASSERT_TRUE(wait_for([] { return visible_windows("Minimizer").empty(); }, 5s)) << "the window was not minimized";

    ASSERT_TRUE(activate(bus.address()));
    EXPECT_TRUE(window_visible("Minimizer", 5s)) << program.stderr_text();
    EXPECT_EQ(visible_windows("Minimizer"), shown);
    EXPECT_TRUE(program.running());
}

// Covered by another program's window that has the focus, or left on another workspace (also
// hidden or minimized there), the main window comes forward where the user is on the dock's
// activation and on a second launch, every time.
TEST(Reopen, ActivationAndASecondLaunchBringACoveredOrFarAwayWindowForward) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>Forward</title><p>page</p>");
    TempFolder home;
    SessionBus bus;
    std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    auto config = app_config_for(server.url("/"), R"({"title": "Forwarder", "hide_on_close": true})");
    Program program(test_app(), test_app_args(home, config), home.path(), env);
    ASSERT_TRUE(window_visible("Forwarder", 15s)) << program.stderr_text();
    auto shown = visible_windows("Forwarder");
    ASSERT_EQ(shown.size(), 1u);
    const std::string main = shown.front();
    // The first case must start from a known focus, so the test waits until the main window is
    // actually in front.
    ASSERT_TRUE(wait_for([&] { return in_front(main); }, 10s)) << "the started window never had the focus";

    // cover stays in scope for the whole loop, because every case reactivates this covering
    // window.
    auto cover = covering_window(home, "Forward cover");
    ASSERT_TRUE(cover);
    const std::string other = visible_windows("Forward cover").front();
    // Covered leaves the main window on the current workspace. The other three first move it to
    // another workspace, then either hide it through a close or minimize it.
    enum class Away { Covered, Elsewhere, HiddenElsewhere, MinimizedElsewhere };
    // The cases run in order against the same program and windows. For example, the fourth covers
    // again a window that the third has just brought back from another workspace.
    const struct {
        const char* how;
        Away away;
        bool second_launch;
    } cases[] = {
        {"covered, activated", Away::Covered, false},
        {"covered, launched again", Away::Covered, true},
        {"on another workspace, activated", Away::Elsewhere, false},
        {"covered again after that, activated", Away::Covered, false},
        {"on another workspace, launched again", Away::Elsewhere, true},
        {"hidden on another workspace, activated", Away::HiddenElsewhere, false},
        {"minimized on another workspace, activated", Away::MinimizedElsewhere, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (c.away != Away::Covered) {
            // The target is any workspace other than the current one: from "1" it picks "2", and
            // from "0" or "2" it picks "1".
            const std::string elsewhere = current_desktop() == "1" ? "2" : "1";
            EXPECT_EQ(std::system(("xdotool set_desktop_for_window " + main + " " + elsewhere).c_str()), 0);
            // The move is asynchronous in the window manager, so the case waits until desktop_of
            // reports the new workspace.
            ASSERT_TRUE(wait_for([&] { return desktop_of(main) == elsewhere; }, 10s));
        }
        // With hide_on_close set, this close hides the window on the other workspace.
        if (c.away == Away::HiddenElsewhere) close_window(main);
        if (c.away == Away::MinimizedElsewhere) {
            EXPECT_EQ(std::system(("timeout 5 xdotool windowminimize --sync " + main + " >/dev/null 2>&1").c_str()), 0);
        }
        if (c.away == Away::HiddenElsewhere || c.away == Away::MinimizedElsewhere) {
            // Both the hidden and the minimized variants must be out of sight before the cover
            // takes focus.
            ASSERT_TRUE(wait_for([] { return visible_windows("Forwarder").empty(); }, 10s));
        }
        // The other program's window is what the user works in.
        EXPECT_EQ(std::system(("timeout 5 xdotool windowactivate --sync " + other + " >/dev/null 2>&1").c_str()), 0);
        // On failure, the active and topmost window ids are printed to show what held the focus
        // instead.
        ASSERT_TRUE(wait_for([&] { return in_front(other); }, 10s)) << active_window() << " " << topmost_window();

        // Half the cases bring the window forward through a second launch, which must exit 0; the
        // rest use the bus activation.
        if (c.second_launch) {
            Program second(test_app(), test_app_args(home, config), home.path(), env);
            auto status = second.wait_exit(10s);
            ASSERT_TRUE(status.has_value());
            EXPECT_EQ(*status, 0);
        } else {
            ASSERT_TRUE(activate(bus.address()));
        }
        EXPECT_TRUE(wait_for([&] { return in_front(main); }, 10s))
            << "active " << active_window() << ", on top " << topmost_window() << ", main " << main;
        // Passes only when the main window and the current workspace agree after the window comes
        // forward, whichever of them moved.
        EXPECT_EQ(desktop_of(main), current_desktop());
    }
    // After all seven cases, only the original window is visible: neither the activations nor the
    // two second launches opened another one.
    EXPECT_EQ(visible_windows("Forwarder"), shown) << "no other window opened";
    EXPECT_TRUE(program.running());
}

}
}
