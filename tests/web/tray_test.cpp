// The tray item on a private session bus: registration with a watcher that appears late, the
// left click, every menu entry over dbusmenu, and Quit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/state/window_state_saver.h"
#include "app/state/multi_window_state.h"
#include "app/tray/tray.h"
#include "app/window/windows.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "private_session_bus.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

// The comma operator runs use_private_session_bus() during static initialisation, before any test
// body, and leaves true behind; asserting bus_installed in the test keeps that setup tied to the
// test that depends on it.
const bool bus_installed = (use_private_session_bus(), true);

// Introspection data for the fake watcher, which has one method taking the item's service string.
// The fake answers it with an empty tuple, and the test reads the recorded argument to check which
// name registered.
const char* kWatcherXml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)xml";

// A caller of its own on the session bus, answered while this thread runs the main loop.
class Host {
public:
    // Opens a connection of its own to the address named in DBUS_SESSION_BUS_ADDRESS, as a
    // message-bus client. It therefore reaches the application's objects through the bus under a
    // separate unique name, the way an outside tray host would.
    Host()
        : bus_(adopt_gobject(g_dbus_connection_new_for_address_sync(
              std::getenv("DBUS_SESSION_BUS_ADDRESS"),
              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr))) {}

    // Sends the call asynchronously and spins the main loop until the reply lands, because the
    // application answers on this same thread. A blocking call would stall the loop that has to
    // serve it. Returns a null pointer when the call fails or no reply arrives, and callers test
    // the result for truthiness.
    GVariantPtr call(const std::string& name, const char* path, const char* interface, const char* method,
                     GVariant* args) {
        // Shared between the reply callback and the waiting loop; done is set only after reply is
        // stored.
        struct Pending {
            bool done = false;
            GVariant* reply = nullptr;
        } pending;
        // The 5000 ms call timeout matches the 5 s wait below. The unary plus turns the
        // capture-less lambda into the plain function pointer GIO expects.
        g_dbus_connection_call(
            bus_.get(), name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                // With no error out-parameter, a failed call just leaves reply null.
                p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                p->done = true;
            },
            &pending);
        // The wait's own result is ignored: if it runs out, pending.reply stays null and the
        // caller sees an empty pointer.
        run_until([&] { return pending.done; }, 5s);
        return GVariantPtr(pending.reply);
    }

private:
    GObjectPtr<GDBusConnection> bus_;
};

// The labels and dbusmenu ids of the root's children.
DbusMenuEntries menu_entries(Host& host, const std::string& name) {
    // Asks for the layout under parent id 0, the menu root, with recursion depth -1 and an empty
    // property-name list.
    auto layout = host.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    // A failed call gives an empty list rather than an error, so later lookups by label find
    // nothing.
    return layout ? dbusmenu_entries(layout.get()) : DbusMenuEntries{};
}

// Sends a dbusmenu Event of type "clicked" for the given item id, with an int32 0 as data and
// timestamp 0, as a tray host does when the user picks an entry.
void click(Host& host, const std::string& name, int id) {
    host.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
}

// Records the application's exit request.
class ExitWatch : public kiln::Plugin {
public:
    // Keeps the caller's flag by pointer, so the flag must outlive the plugin; the test keeps it
    // in a local that outlives run_app.
    explicit ExitWatch(bool* requested) : requested_(requested) {}
    std::string name() const override { return "exit-watch"; }
    // Only ExitRequested sets the flag; every other run event is ignored.
    void on_run_event(kiln::App, const kiln::RunEvent& event) override {
        if (event.kind == kiln::RunEvent::Kind::ExitRequested) *requested_ = true;
    }

private:
    bool* requested_;
};

// True for an empty list. With visible false it means all windows are hidden, not merely that some
// are not shown.
bool all(const std::vector<kiln::Window>& windows, bool visible) {
    for (const auto& window : windows)
        if (is_visible(window) != visible) return false;
    return true;
}

TEST(Tray, MenuEntriesInTheInterfaceLanguage) {
    // LANGUAGE is set only around the call so that the labels come from the Traditional Chinese
    // translation and later tests keep the default.
    setenv("LANGUAGE", "zh_TW", 1);
    auto entries = tray::tray_menu(false);
    unsetenv("LANGUAGE");
    // Without the argument's flag there are three entries. Passing true puts tray_new_window
    // first, which matches the four labels the multi-window test below sees.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].label, "隱藏");
    EXPECT_EQ(entries[2].label, "結束");
    EXPECT_EQ(tray::tray_menu(true).front().id, "tray_new_window");
}

TEST(Tray, RegistersWhenTheWatcherAppearsAndDrivesTheWindows) {
    ASSERT_TRUE(bus_installed && ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>tray</p>");
    bool exit_requested = false;
    std::vector<std::uint32_t> saved_flags;
    kiln::Builder builder;
    builder.plugin(std::make_unique<ExitWatch>(&exit_requested));
    int status = run_app(builder, [&](kiln::App app) {
        // English labels, so the entries can be found by the strings compared at the end.
        setenv("LANGUAGE", "en_US", 1);
        // multi_window is what gives the menu its New Window entry and lets several main windows
        // exist.
        auto config = site_config(server.url("/"),
                                  [](config::WindowConfig&, config::VornConfig& c) { c.multi_window = true; });
        app.emplace<state::MultiWindowState>(framework_config(), config);
        // Records every flags value the saver is asked for. The test ends expecting exactly one
        // save, made by Quit.
        app.manage(state::WindowStateSaver{[&](const kiln::App&, std::uint32_t flags) -> Status {
            saved_flags.push_back(flags);
            return success();
        }});
        auto main = window::create_main_window(app, config, framework_config(), "vorn");
        auto other = window::create_main_window(app, config, framework_config(), "vorn-5");
        ASSERT_TRUE(main.ok() && other.ok());
        std::vector<kiln::Window> windows{*main, *other};
        // Both windows must be visible before the tray exists, so that the first left click hides
        // rather than shows.
        ASSERT_TRUE(other->show().ok() && main->show().ok());
        ASSERT_TRUE(run_until([&] { return all(windows, true); }, 5s));

        auto revealed = state::make_startup_revealed();
        // The icon path does not exist. The IconPixmap check below expects exactly one picture,
        // the application's own icon.
        ASSERT_TRUE(tray::set_system_tray(app, revealed, true, false, "/no/such/picture.png").ok());
        // The process's shared session connection. The test expects the item to register with the
        // watcher under this connection's unique name.
        GObjectPtr<GDBusConnection> own_bus = adopt_gobject(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        std::string name = g_dbus_connection_get_unique_name(own_bus.get());

        // The watcher starts after the item: the item registers once it appears.
        FakeBusObject watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                              [](const std::string&, GVariant*) { return g_variant_new("()"); });
        // The watcher is created only now, so this single registration shows the item noticed the
        // watcher's name appearing rather than registering at start-up.
        ASSERT_TRUE(run_until([&] { return watcher.call_count() == 1; }, 5s));
        const char* service = nullptr;
        // "&s" borrows the string from the recorded parameters; it stays valid while the recorded
        // call holds them.
        g_variant_get(watcher.calls()[0].parameters.get(), "(&s)", &service);
        EXPECT_EQ(service, name);

        Host host;
        // Properties.Get replies with a one-field tuple holding a variant, hence the
        // child-then-unwrap steps below.
        auto menu = host.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        ASSERT_TRUE(menu);
        GVariantPtr menu_path(g_variant_get_child_value(menu.get(), 0));
        GVariantPtr path(g_variant_get_variant(menu_path.get()));
        EXPECT_STREQ(g_variant_get_string(path.get(), nullptr), "/MenuBar");
        auto pixmap = host.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
        ASSERT_TRUE(pixmap);
        GVariantPtr boxed(g_variant_get_child_value(pixmap.get(), 0));
        GVariantPtr pictures(g_variant_get_variant(boxed.get()));
        EXPECT_EQ(g_variant_n_children(pictures.get()), 1u) << "the application's own icon stands in";

        // Left click on windows the user works in: everything hides; again: everything shows and
        // the main window has the focus.
        ASSERT_TRUE(main->bring_forward().ok());
        // The left click's effect depends on whether the windows are in front, so main must be in
        // front first.
        ASSERT_TRUE(run_until([&] { return in_front(x_window_id(main->gtk_window())); }, kWindowManagerWait));
        host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
        EXPECT_TRUE(run_until([&] { return all(windows, false); }, 5s));
        // The shared revealed flag reads true once the tray has hidden the windows.
        EXPECT_TRUE(revealed->load());
        host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
        EXPECT_TRUE(run_until([&] { return all(windows, true) && gtk_window_is_active(main->gtk_window()); },
                              kWindowManagerWait));
        // A minimized window does not count as shown: the toggle shows everything again.
        ASSERT_TRUE(run_until([&] { return on_screen(main->gtk_window()) && on_screen(other->gtk_window()); },
                              kWindowManagerWait));
        // Minimizing starts only once both windows are on screen, since a window not yet mapped
        // cannot be minimized by the window manager.
        ASSERT_TRUE(main->minimize().ok() && other->minimize().ok());
        // The toggle must see both minimized.
        ASSERT_TRUE(run_until([&] { return *main->is_minimized() && *other->is_minimized(); }, kWindowManagerWait))
            << "minimized: " << *main->is_minimized() << *other->is_minimized();
        // Two minimized windows do not count as shown, so this third click shows them instead of
        // hiding.
        host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
        EXPECT_TRUE(run_until([&] { return !*main->is_minimized() && !*other->is_minimized() && all(windows, true); },
                              kWindowManagerWait))
            << "minimized: " << *main->is_minimized() << *other->is_minimized();
        // The middle click does nothing.
        host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                  g_variant_new("(ii)", 0, 0));
        // The menu's layout, asked for next on the same connection, is answered after it.
        auto entries = menu_entries(host, name);
        // Replies on one connection come back in order, so by the time the layout reply arrives
        // the middle click has been handled; windows still all visible shows it did nothing.
        EXPECT_TRUE(all(windows, true));
        std::vector<std::string> labels;
        // Each entry pairs a dbusmenu id with its label; only the labels are compared.
        for (const auto& entry : entries) labels.push_back(entry.second);
        EXPECT_EQ(labels, (std::vector<std::string>{"New Window", "Hide", "Show", "Quit"}));
        click(host, name, dbusmenu_entry_id(entries, "Hide"));
        EXPECT_TRUE(run_until([&] { return all(windows, false); }, 5s));
        click(host, name, dbusmenu_entry_id(entries, "Show"));
        EXPECT_TRUE(run_until([&] { return all(windows, true); }, 5s));

        // Covered by another program's window that has the focus, the windows are not the user's:
        // the left click brings them forward instead of hiding them, and so does Show; once they
        // are the user's, the click hides them.
        TempFolder home;
        auto cover = covering_window(home, "Tray cover");
        ASSERT_TRUE(cover);
        // The first visible window with the cover's title gives its X window id for xdotool.
        const std::string covering = visible_windows("Tray cover").front();
        const std::string own = x_window_id(main->gtk_window());
        for (const char* way : {"click", "Show"}) {
            SCOPED_TRACE(way);
            // Makes the cover the active window before each way of showing, with a 5 s cap on
            // xdotool; exit code 0 means the activation finished.
            EXPECT_EQ(std::system(("timeout 5 xdotool windowactivate --sync " + covering + " >/dev/null 2>&1").c_str()),
                      0);
            ASSERT_TRUE(run_until([&] { return in_front(covering); }, kWindowManagerWait));
            if (std::string(way) == "click")
                host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                          g_variant_new("(ii)", 0, 0));
            else click(host, name, dbusmenu_entry_id(entries, "Show"));
            EXPECT_TRUE(run_until([&] { return all(windows, true) && in_front(own); }, kWindowManagerWait))
                << "active " << active_window() << ", on top " << topmost_window() << ", main " << own;
        }
        // After the loop the windows are in front again, so the same click now hides them.
        host.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
        EXPECT_TRUE(run_until([&] { return all(windows, false); }, 5s));
        // Closing the cover before Show, so the windows come back with nothing over them.
        cover.reset();
        click(host, name, dbusmenu_entry_id(entries, "Show"));
        EXPECT_TRUE(run_until([&] { return all(windows, true); }, 5s));

        click(host, name, dbusmenu_entry_id(entries, "New Window"));
        // The new window is expected as vorn-1, although vorn-5 already exists.
        EXPECT_TRUE(wait_window(app, "vorn-1", 10s).has_value());
        EXPECT_FALSE(exit_requested);
        click(host, name, dbusmenu_entry_id(entries, "Quit"));
        EXPECT_TRUE(run_until([&] { return exit_requested; }, 5s));
        // Hide, Show, New Window and the clicks caused no saves; only Quit saved, once, with flags
        // 31.
        EXPECT_EQ(saved_flags, std::vector<std::uint32_t>{31});
        unsetenv("LANGUAGE");
    });
    // run_app returns 0 after the exit that Quit requested.
    EXPECT_EQ(status, 0);
}

}
}
