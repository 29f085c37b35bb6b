// The activation shortcut from the setup hook, pressed through XTest (xdotool): a press and
// its release within 300 ms toggle the windows once, a held key twice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/shortcut/activation_shortcut.h"
#include "app/window/windows.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

void xdotool(const std::string& arguments) { ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments; }

TEST(ActivationShortcut, PressAndReleaseToggleOnceAndAHeldKeyTwice) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>shortcut</p>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(server.url("/"));
        auto main = window::create_main_window(app, config, framework_config(), "vorn");
        ASSERT_TRUE(main.ok());
        ASSERT_TRUE(main->show().ok());
        ASSERT_TRUE(run_until([&] { return is_visible(*main); }, 5s));
        auto revealed = state::make_startup_revealed();

        auto registered = std::chrono::steady_clock::now();
        shortcut::set_global_shortcut(app, "Ctrl+Alt+K", revealed);
        // Right after the registration the shortcut is still quiet (unless a loaded machine
        // took that long to press the key).
        xdotool("key ctrl+alt+k");
        bool in_time = std::chrono::steady_clock::now() - registered < 250ms;
        pump(150ms);
        if (in_time) {
            EXPECT_TRUE(is_visible(*main));
            EXPECT_FALSE(revealed->load());
        }
        if (!is_visible(*main)) {
            ASSERT_TRUE(main->show().ok());
        }

        pump(350ms);
        // Only the window the user works in hides.
        ASSERT_TRUE(run_until([&] { return *main->is_active(); }, kWindowManagerWait));
        xdotool("key ctrl+alt+k");
        EXPECT_TRUE(run_until([&] { return !is_visible(*main); }, 3s));
        EXPECT_TRUE(revealed->load());
        pump(500ms);
        EXPECT_FALSE(is_visible(*main)) << "the quick release toggled again";

        xdotool("keydown ctrl+alt+k");
        EXPECT_TRUE(run_until([&] { return is_visible(*main); }, 3s));
        pump(600ms);
        xdotool("keyup k");
        xdotool("keyup ctrl+alt");
        EXPECT_TRUE(run_until([&] { return !is_visible(*main); }, 3s)) << "the late release toggles back";
    });
}

TEST(ActivationShortcut, TheToggleCountsOnlyTheRegisteredShortcutOnceEvery300ms) {
    auto trigger = std::make_shared<shortcut::ShortcutTrigger>();
    trigger->shortcut = *kiln::parse_shortcut("Ctrl+Alt+K");
    trigger->last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto revealed = state::make_startup_revealed();
        EXPECT_FALSE(shortcut::handle_global_shortcut(app, *trigger, "Ctrl+Alt+J", revealed));
        // The other shortcut still used up the quiet time.
        EXPECT_FALSE(shortcut::handle_global_shortcut(app, *trigger, "ctrl+alt+k", revealed));
        trigger->last -= std::chrono::milliseconds(301);
        EXPECT_TRUE(shortcut::handle_global_shortcut(app, *trigger, "ctrl+alt+k", revealed));
        EXPECT_TRUE(revealed->load());
    });
}

}
}
