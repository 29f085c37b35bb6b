// The window-state plugin with real windows under a window manager: what is saved when, and
// what a new window gets back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_harness.h"
#include "framework/builder.h"
#include "framework/plugins/window_state.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

// Before anything reads it: GLib keeps the first answer for the data folder.
const std::string data_home = [] {
    // A fresh temporary folder, so every run starts without a state file from earlier runs.
    GCharPtr folder(g_dir_make_tmp("vorn-window-state-XXXXXX", nullptr));
    setenv("XDG_DATA_HOME", folder.get(), 1);
    // The cache folder is moved into the temporary folder too.
    setenv("XDG_CACHE_HOME", (std::string(folder.get()) + "/cache").c_str(), 1);
    return std::string(folder.get());
}();

const uint32_t startup_flags = 23;  // size, position, maximized, decorations

// Passed to the plugin as the filter: windows whose label begins with vorn-popup- are never saved
// or restored.
bool not_a_popup(const std::string& label) { return !label.starts_with("vorn-popup-"); }

// The plugin keeps its state in a hidden file inside the app's identifier folder under the data
// folder.
std::string state_file() { return data_home + "/" + test_app_info().identifier + "/.window-state.json"; }

nlohmann::json read_state() {
    std::ifstream in(state_file());
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions: a missing or damaged file yields a discarded value, which
    // is_object() rejects.
    return nlohmann::json::parse(text.str(), nullptr, false);
}

// Creates the folder first, since tests write a state file before any app has run.
void write_state(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(state_file()).parent_path());
    std::ofstream(state_file()) << text;
}

class WindowState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_gtk());
        // Each test starts with no state file, so nothing carries over from the test before.
        std::filesystem::remove(state_file());
    }

    kiln::Builder builder_with(uint32_t flags) {
        kiln::Builder builder;
        // A new builder with the window-state plugin, the given flags and the popup filter.
        builder.plugin(kiln::make_window_state_plugin({flags, not_a_popup}));
        return builder;
    }
};

kiln::Window build_window(kiln::App app, const std::string& label, bool visible) {
    // Every window starts at 420×320, so a different size afterwards can only come from restored
    // state.
    auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external("about:blank"))
                      .inner_size(420, 320)
                      .visible(visible)
                      .build();
    EXPECT_TRUE(window.ok()) << window.error();
    return *window;
}

// Built, and mapped by the window manager when visible.
kiln::Window open_window(kiln::App app, const std::string& label, bool visible = true) {
    auto window = build_window(app, label, visible);
    if (visible) {
        // Waits for the window manager to map the window, because size and position are settled
        // only after that.
        EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.gtk_window())); }, 5s));
    }
    return window;
}

kiln::WindowExtent size_of(const kiln::Window& window) {
    kiln::WindowExtent size;
    gtk_window_get_size(window.gtk_window(), &size.width, &size.height);
    return size;
}

kiln::WindowPoint position_of(const kiln::Window& window) {
    kiln::WindowPoint point;
    gtk_window_get_position(window.gtk_window(), &point.x, &point.y);
    return point;
}

// Moves and resizes, then waits until the window manager has done both.
void place(const kiln::Window& window, kiln::WindowPoint point, kiln::WindowExtent size) {
    gtk_window_move(window.gtk_window(), point.x, point.y);
    gtk_window_resize(window.gtk_window(), size.width, size.height);
    EXPECT_TRUE(run_until([&] { return size_of(window) == size && position_of(window) == point; }, 5s))
        << "at " << position_of(window).x << "," << position_of(window).y << " size " << size_of(window).width << "x"
        << size_of(window).height;
}

TEST_F(WindowState, CloseSavesTheFlaggedPartsAndANewWindowGetsThemBack) {
    auto builder = builder_with(startup_flags);
    // The main window only hides on close, as with hide_on_close: the request alone must save.
    builder.on_window_event([](kiln::Window window, kiln::WindowEvent& event) {
        if (window.label() == "vorn" && event.kind == kiln::WindowEvent::Kind::CloseRequested) event.prevent_close();
    });
    run_app(builder, [&](kiln::App app) {
        auto main = open_window(app, "vorn");
        auto popup = open_window(app, "vorn-popup-1");
        place(main, {130, 90}, {640, 480});
        place(popup, {300, 300}, {500, 400});
        ASSERT_TRUE(popup.close().ok());
        ASSERT_TRUE(run_until([&] { return popup.destroyed(); }, 5s));
        // Closing the popup wrote nothing, because the filter excludes it.
        EXPECT_FALSE(std::filesystem::exists(state_file()));
        ASSERT_TRUE(main.close().ok());
        ASSERT_TRUE(run_until([&] { return std::filesystem::exists(state_file()); }, 5s));
        EXPECT_FALSE(main.destroyed());
        auto state = read_state();
        ASSERT_TRUE(state.is_object());
        // With startup_flags the file holds only size, position, maximized and decorated: no
        // visibility or fullscreen keys.
        EXPECT_EQ(
            state,
            nlohmann::json::parse(
                R"({"vorn": {"width": 640, "height": 480, "x": 130, "y": 90, "maximized": false, "decorated": true}})"));
    });

    // A popup entry in the file is never applied.
    auto state = read_state();
    // A popup entry is added by hand, to show it is skipped on restore as well as on save.
    state["vorn-popup-1"] = {{"width", 700}, {"height", 500}};
    write_state(state.dump());
    auto second = builder_with(startup_flags);
    run_app(second, [&](kiln::App app) {
        auto main = open_window(app, "vorn", false);
        // The size is restored while the window is still hidden. The position is checked only
        // after showing, once the window manager has placed it.
        EXPECT_EQ(size_of(main), (kiln::WindowExtent{640, 480}));
        ASSERT_TRUE(main.show().ok());
        EXPECT_TRUE(run_until(
            [&] {
                return position_of(main) == kiln::WindowPoint{130, 90};
            },
            5s))
            << position_of(main).x << "," << position_of(main).y;
        auto popup = open_window(app, "vorn-popup-1");
        // The popup keeps the builder's 420×320 despite its entry in the file.
        EXPECT_EQ(size_of(popup), (kiln::WindowExtent{420, 320}));
    });
}

TEST_F(WindowState, ExitSavesEveryTrackedWindow) {
    auto builder = builder_with(startup_flags);
    // The windows are still open when the body returns, so the app's exit is what saves them.
    run_app(builder, [&](kiln::App app) {
        place(open_window(app, "vorn"), {40, 50}, {600, 450});
        place(open_window(app, "vorn-2"), {700, 60}, {480, 360});
        open_window(app, "vorn-popup-3");
    });
    auto state = read_state();
    EXPECT_EQ(state["vorn"]["width"], 600);
    EXPECT_EQ(state["vorn"]["x"], 40);
    EXPECT_EQ(state["vorn-2"]["height"], 360);
    EXPECT_EQ(state["vorn-2"]["x"], 700);
    EXPECT_FALSE(state.contains("vorn-popup-3"));
}

TEST_F(WindowState, FullscreenFlagRestoresOnlyFullscreen) {
    write_state(R"({"vorn": {"width": 640, "height": 480, "x": 50, "y": 60, "maximized": true, "fullscreen": true}})");
    auto builder = builder_with(kiln::StateFlags::fullscreen);
    run_app(builder, [&](kiln::App app) {
        auto main = open_window(app, "vorn", false);
        // Only fullscreen is restored: the saved 640×480 is not applied, and the window is
        // fullscreen before it is shown.
        EXPECT_EQ(size_of(main), (kiln::WindowExtent{420, 320}));
        EXPECT_EQ(*main.is_fullscreen(), true);
        ASSERT_TRUE(main.show().ok());
        // Once shown, the fullscreen window fills the 1920×1080 display.
        EXPECT_TRUE(run_until([&] { return size_of(main) == kiln::WindowExtent{1920, 1080}; }, 5s));
        // The saved maximized state is not restored under the fullscreen-only flag.
        EXPECT_FALSE(*main.is_maximized());
    });
}

TEST_F(WindowState, MaximizedWindowsComeBackMaximizedAndKeepTheirNormalSize) {
    write_state(R"({"vorn": {"width": 640, "height": 480, "x": 50, "y": 60, "maximized": true}})");
    auto builder = builder_with(startup_flags);
    run_app(builder, [&](kiln::App app) {
        auto main = open_window(app, "vorn");
        EXPECT_TRUE(run_until([&] { return *main.is_maximized(); }, kWindowManagerWait));
        // Saving while maximized keeps the size to return to.
        ASSERT_TRUE(kiln::save_window_state(app, 31).ok());
        auto state = read_state();
        EXPECT_EQ(state["vorn"]["maximized"], true);
        EXPECT_EQ(state["vorn"]["visible"], true);
        EXPECT_EQ(state["vorn"]["width"], 640);
        EXPECT_EQ(state["vorn"]["x"], 50);
        EXPECT_FALSE(state["vorn"].contains("fullscreen"));
    });
}

TEST_F(WindowState, SavingOnRequestUsesItsOwnFlagsAndIsRefusedOffTheMainThread) {
    auto builder = builder_with(startup_flags);
    run_app(builder, [&](kiln::App app) {
        auto main = open_window(app, "vorn");
        ASSERT_TRUE(main.set_fullscreen(true).ok());
        std::optional<Status> from_worker;
        std::atomic<bool> finished{false};
        // Saving from a spawned thread must fail at once. The release and acquire on finished make
        // the worker's write to from_worker visible here.
        ASSERT_TRUE(app.spawn([&] {
                           from_worker = kiln::save_window_state(app, kiln::StateFlags::all);
                           finished.store(true, std::memory_order_release);
                       })
                        .ok());
        ASSERT_TRUE(run_until([&] { return finished.load(std::memory_order_acquire); }, 5s));
        ASSERT_FALSE(from_worker->ok());  // refused at once: no worker waits for the main loop
        EXPECT_EQ(from_worker->error(), "Saving the window state must be called on the main thread");
        // The refused save wrote no file.
        EXPECT_FALSE(std::filesystem::exists(state_file()));
        auto saved = kiln::save_window_state(app, kiln::StateFlags::all);
        EXPECT_TRUE(saved.ok()) << saved.error();
        auto state = read_state();
        EXPECT_EQ(state["vorn"]["fullscreen"], true);
        EXPECT_EQ(state["vorn"]["visible"], true);
        EXPECT_FALSE(state["vorn"].contains("width"));  // the fullscreen size is no window size
    });
}

TEST_F(WindowState, AWindowSavedHiddenIsNotShownWhenVisibilityIsRestored) {
    write_state(R"({"vorn": {"visible": false}, "vorn-2": {"visible": true}})");
    auto builder = builder_with(kiln::StateFlags::all);
    run_app(builder, [&](kiln::App app) {
        // main is built visible and vorn-2 hidden, the opposite of what the file says.
        auto main = build_window(app, "vorn", true);
        auto second = build_window(app, "vorn-2", false);
        // The second window's restore comes after the first's.
        EXPECT_TRUE(run_until([&] { return *second.is_visible(); }, 5s));
        // Restore runs for main before vorn-2, so once vorn-2 shows, main's restore has already
        // hidden it.
        EXPECT_FALSE(*main.is_visible());
    });
}

TEST_F(WindowState, DamagedFileIsIgnoredThenReplaced) {
    // A truncated file: reading it fails, and the window keeps its built size of 420×320.
    write_state("{\"vorn\": {\"width\": 9");
    auto builder = builder_with(startup_flags);
    run_app(builder, [&](kiln::App app) {
        auto main = open_window(app, "vorn");
        EXPECT_EQ(size_of(main), (kiln::WindowExtent{420, 320}));
        ASSERT_TRUE(kiln::save_window_state(app, startup_flags).ok());
        // Saving writes a complete file over the damaged one.
        EXPECT_EQ(read_state()["vorn"]["width"], 420);
    });
}

TEST_F(WindowState, OffScreenPositionIsNotRestored) {
    write_state(R"({"vorn": {"width": 500, "height": 400, "x": 5000, "y": 4000}})");
    auto builder = builder_with(startup_flags);
    run_app(builder, [&](kiln::App app) {
        auto main = open_window(app, "vorn");
        // The size is restored, but the position at 5000,4000 lies off the 1920×1080 display and
        // is not.
        EXPECT_EQ(size_of(main), (kiln::WindowExtent{500, 400}));
        auto at = position_of(main);
        EXPECT_LT(at.x, 1920);
        EXPECT_LT(at.y, 1080);
    });
}

TEST_F(WindowState, DamagedSizesAndPositionsComeBackInsideTheScreenAndAboveTheMinimum) {
    // Extreme values: int32 maximum sizes and positions, int32 minimum x, and 1×1 sizes.
    write_state(R"({"vorn": {"width": 2147483647, "height": 2147483647, "x": 2147483647, "y": 2147483647},
                    "vorn-2": {"width": 1, "height": 1, "x": -2147483648, "y": 3},
                    "vorn-3": {"width": 1, "height": 1}})");
    auto builder = builder_with(startup_flags);
    run_app(builder, [&](kiln::App app) {
        auto huge = open_window(app, "vorn");
        auto tiny = open_window(app, "vorn-2");
        // vorn-3's minimum of 700×500 is above its saved 1×1.
        auto with_minimum = kiln::WindowBuilder(app, "vorn-3", kiln::WebviewUrl::external("about:blank"))
                                .inner_size(420, 320)
                                .min_inner_size(700, 500)
                                .build();
        ASSERT_TRUE(with_minimum.ok());
        // The window manager places a window before it maps it; the events that tell GTK where it
        // went are queued before the answer that shows it mapped, and handled here.
        ASSERT_TRUE(run_until(
            [&] {
                return on_screen(huge.gtk_window()) && on_screen(tiny.gtk_window()) &&
                       on_screen(with_minimum->gtk_window());
            },
            5s));
        // Handles every event already queued without blocking, so the positions below reflect the
        // window manager's placement.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // The display is 1920x1080 with no panels.
        auto size = size_of(huge);
        auto at = position_of(huge);
        EXPECT_LE(size.width, 1920);
        EXPECT_LE(size.height, 1080);
        // The test expects the huge saved width to come back at 1000 pixels or more, as well as
        // inside the screen.
        EXPECT_GE(size.width, 1000);
        EXPECT_GE(at.x, 0);
        EXPECT_GE(at.y, 0);
        EXPECT_LE(at.x + size.width, 1920);
        EXPECT_LE(at.y + size.height, 1080);

        // The 1×1 window comes back at least 320×240, and its x at or above 0.
        EXPECT_GE(size_of(tiny).width, 320);
        EXPECT_GE(size_of(tiny).height, 240);
        EXPECT_GE(position_of(tiny).x, 0);
        // The builder's minimum size wins over the saved 1×1.
        EXPECT_GE(size_of(*with_minimum).width, 700);
        EXPECT_GE(size_of(*with_minimum).height, 500);
    });
}

TEST(WindowStateWithoutPlugin, SavingFailsPlainly) {
    ASSERT_TRUE(ensure_gtk());
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // Without the plugin, saving fails with a plain error message instead of doing nothing.
        auto saved = kiln::save_window_state(app, 31);
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), "the window-state plugin is not registered");
    });
}

}
}
