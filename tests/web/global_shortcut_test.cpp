// The global-shortcut plugin's X11 key grabs, driven by synthetic key presses (xdotool) under
// the test display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_harness.h"
#include "framework/builder.h"
#include "framework/plugins/global_shortcut.h"
#include "framework/plugins/plugin_registry.h"
#include "web_fixture.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None
#undef Status

namespace vorn::test {
namespace {

struct Fired {
    std::string shortcut;
    bool pressed;
    bool operator==(const Fired&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fired& fired) {
    return out << fired.shortcut << (fired.pressed ? " down" : " up");
}

void xdotool(const std::string& arguments) { ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments; }

class GlobalShortcut : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ensure_gtk()); }

    // Runs `scenario` in an application whose plugin was added while it runs, as the setup
    // hook adds it.
    void run(std::function<void(kiln::App)> scenario) {
        kiln::Builder builder;
        run_app(builder, [&](kiln::App app) {
            auto added = kiln::add_plugin(
                app, kiln::make_global_shortcut_plugin([this](kiln::App, const std::string& shortcut, bool pressed) {
                    fired_.push_back({shortcut, pressed});
                }));
            ASSERT_TRUE(added.ok()) << added.error();
            scenario(app);
        });
    }

    bool wait_for(size_t count) {
        return run_until([&] { return fired_.size() >= count; }, 5s);
    }

    std::vector<Fired> fired_;
};

TEST_F(GlobalShortcut, ReportsPressAndReleaseOfTheRegisteredShortcut) {
    run([&](kiln::App app) {
        ASSERT_TRUE(kiln::register_shortcut(app, "CmdOrCtrl+Shift+K").ok());
        xdotool("keydown ctrl+shift+k");
        ASSERT_TRUE(wait_for(1));
        xdotool("keyup ctrl+shift+k");
        ASSERT_TRUE(wait_for(2));
        EXPECT_EQ(fired_, (std::vector<Fired>{{"CmdOrCtrl+Shift+K", true}, {"CmdOrCtrl+Shift+K", false}}));

        // Other modifiers, or none, are another shortcut: the shortcut pressed after them is the
        // next thing reported.
        xdotool("key ctrl+k shift+k ctrl+alt+shift+k k ctrl+shift+k");
        ASSERT_TRUE(wait_for(4));
        EXPECT_EQ(fired_, (std::vector<Fired>{{"CmdOrCtrl+Shift+K", true},
                                              {"CmdOrCtrl+Shift+K", false},
                                              {"CmdOrCtrl+Shift+K", true},
                                              {"CmdOrCtrl+Shift+K", false}}));
    });
}

TEST_F(GlobalShortcut, LockKeysDoNotStopTheShortcut) {
    run([&](kiln::App app) {
        ASSERT_TRUE(kiln::register_shortcut(app, "Alt+F7").ok());
        for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
            fired_.clear();
            xdotool(std::string("key ") + lock);
            xdotool("key alt+F7");
            xdotool(std::string("key ") + lock);
            ASSERT_TRUE(wait_for(2)) << lock;
            EXPECT_EQ(fired_, (std::vector<Fired>{{"Alt+F7", true}, {"Alt+F7", false}})) << lock;
        }
    });
}

TEST_F(GlobalShortcut, AHeldKeyPressesOnceAndReleasesOnce) {
    run([&](kiln::App app) {
        ASSERT_TRUE(kiln::register_shortcut(app, "Ctrl+Alt+H").ok());
        xdotool("keydown ctrl+alt+h");
        // Long past the auto-repeat delay.
        pump(1200ms);
        xdotool("keyup h");
        xdotool("keyup ctrl+alt");
        // A later tap of the shortcut comes next: no repeat was reported in between.
        xdotool("key ctrl+alt+h");
        ASSERT_TRUE(wait_for(4));
        EXPECT_EQ(fired_,
                  (std::vector<Fired>{
                      {"Ctrl+Alt+H", true}, {"Ctrl+Alt+H", false}, {"Ctrl+Alt+H", true}, {"Ctrl+Alt+H", false}}));
    });
}

TEST_F(GlobalShortcut, UnregisteredShortcutsFallSilent) {
    run([&](kiln::App app) {
        ASSERT_TRUE(kiln::register_shortcut(app, "Super+F9").ok());
        ASSERT_TRUE(kiln::register_shortcut(app, "Super+F10").ok());
        ASSERT_TRUE(kiln::unregister_shortcut(app, "super+f9").ok());
        // The registered one, pressed after, is the first thing reported.
        xdotool("key super+F9 super+F10");
        ASSERT_TRUE(wait_for(2));
        EXPECT_EQ(fired_, (std::vector<Fired>{{"Super+F10", true}, {"Super+F10", false}}));
        EXPECT_EQ(kiln::unregister_shortcut(app, "Super+F9").error(), "the shortcut `Super+F9` is not registered");
    });
}

TEST_F(GlobalShortcut, ErrorsComeBackAsTexts) {
    // Another program holds Ctrl+Alt+J first.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ::Window root = DefaultRootWindow(other);
    XGrabKey(other, XKeysymToKeycode(other, XK_j), ControlMask | Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    run([&](kiln::App app) {
        EXPECT_EQ(kiln::register_shortcut(app, "Ctrl+Alt+J").error(),
                  "the shortcut `Ctrl+Alt+J` is taken by another program");
        // The bind asks the desktop portal next; with none on the bus the grab's own error stands.
        std::optional<std::string> bound;
        kiln::bind_shortcut(app, "Ctrl+Alt+J", [&](Status outcome) { bound = outcome ? "" : outcome.error(); });
        ASSERT_TRUE(run_until([&] { return bound.has_value(); }, 10s));
        EXPECT_EQ(*bound, "the shortcut `Ctrl+Alt+J` is taken by another program");
        EXPECT_EQ(kiln::register_shortcut(app, "Ctrl+Banana").error(), "unknown key `Banana`");
        ASSERT_TRUE(kiln::register_shortcut(app, "Ctrl+Shift+L").ok());
        EXPECT_EQ(kiln::register_shortcut(app, "control+shift+l").error(),
                  "the shortcut `control+shift+l` is registered already");
        auto again = kiln::add_plugin(app, kiln::make_global_shortcut_plugin({}));
        EXPECT_EQ(again.error(), "the plugin global-shortcut is already registered");
    });
    XCloseDisplay(other);

    kiln::Builder without;
    run_app(without, [&](kiln::App app) {
        EXPECT_EQ(kiln::register_shortcut(app, "Ctrl+Shift+K").error(), "the global-shortcut plugin is not registered");
    });
}

TEST_F(GlobalShortcut, GrabsEndWithTheApplication) {
    run([&](kiln::App app) { ASSERT_TRUE(kiln::register_shortcut(app, "Ctrl+Alt+G").ok()); });
    // A second application (a new plugin) can take the same shortcut again.
    run([&](kiln::App app) {
        ASSERT_TRUE(kiln::register_shortcut(app, "Ctrl+Alt+G").ok());
        xdotool("key ctrl+alt+g");
        ASSERT_TRUE(wait_for(2));
    });
}

}
}
