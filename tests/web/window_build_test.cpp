// What build_window makes of the first window entry: size, title bar, remembered colour and
// the product data folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/state/multi_window_state.h"
#include "app/window/build_window.h"
#include "app/window/last_url.h"
#include "app/common/page_url.h"
#include "app/window/windows.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

// Builds a window from the first window entry's url for the given label, marking the test failed
// when building fails.
kiln::Window build(const kiln::App& app, const std::string& label, const config::VornConfig& config) {
    window::WindowRequest request{kiln::WebviewUrl::app(config.windows.front().url), std::nullopt, label, false};
    auto window = window::build_window(app, config, framework_config(), request);
    EXPECT_TRUE(window.ok()) << window.error();
    return *window;
}

TEST(WindowBuild, RememberedColourPaintsOnlyTheMainWindowsBarWithATransparentVisibleTitleBar) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // The remembered colour is read from the app's data folder, so the folder must exist
        // before the file is written.
        auto folder = app.app_data_dir();
        ASSERT_TRUE(folder.ok());
        std::filesystem::create_directories(*folder);
        // Spaces around the numbers and a trailing line end must still parse as 12, 34, 56.
        write_file(*folder + "/title-bar-color.txt", " 12, 34 ,56 \n");
        auto transparent = site_config(server.url("/"), [](config::WindowConfig& w, config::VornConfig&) {
            w.transparent_title_bar = true;
        });
        auto hidden = site_config(server.url("/"), [](config::WindowConfig& w, config::VornConfig&) {
            w.transparent_title_bar = true;
            w.hide_title_bar = true;
        });
        const Rgb white{255, 255, 255};
        const Rgb remembered{12, 34, 56};

        // The bar takes the colour, with light text on it; the page keeps its own background.
        auto main = build(app, "vorn", transparent);
        // The pair is (bar colour, text colour): the remembered dark colour gets white text.
        EXPECT_EQ(bar_colours_of(main), std::make_pair(remembered, white));
        EXPECT_EQ(view_background_of(main), white);
        // A second window with the same config keeps the default bar colour, so the colour belongs
        // to the main label only.
        EXPECT_NE(bar_colours_of(build(app, "vorn-1", transparent)).first, remembered);
        // Destroying main frees the label vorn for the hidden-title-bar build that follows.
        ASSERT_TRUE(main.destroy().ok());
        // With hide_title_bar set as well, the remembered colour is not applied even to the main
        // window.
        EXPECT_NE(bar_colours_of(build(app, "vorn", hidden)).first, remembered);

        // The product data folder is named after the product and made when missing.
        EXPECT_TRUE(std::filesystem::is_directory(*app.data_dir() + "/Lystrand"));
    });
}

// The Linux member of the per-platform user agent, so that it agrees with navigator.platform.
TEST(WindowBuild, UserAgentIsTheLinuxMember) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(server.url("/"), [](config::WindowConfig&, config::VornConfig& v) {
            // Three agents, one per platform; on Linux the middle one must be chosen.
            v.user_agent = {"Mac agent", "Mozilla/5.0 (X11; Linux x86_64) Vorn-test", "Windows agent"};
        });
        auto window = build(app, "vorn-1", config);
        ASSERT_TRUE(wait_loaded(window.webview()));
        // eval_text returns the value JSON-encoded, hence the quotes around the expected string.
        EXPECT_EQ(eval_text(window.webview(), "navigator.userAgent"), "\"Mozilla/5.0 (X11; Linux x86_64) Vorn-test\"");
        EXPECT_EQ(eval_text(window.webview(), "navigator.platform.startsWith('Linux')"), "true");
    });
}

TEST(WindowBuild, TitleBarStyles) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // One row per combination of hide_title_bar and transparent_title_bar, with the layout
        // each should produce.
        struct Case {
            const char* label;
            bool hide, transparent;
            bool overlay;        // the page reaches under the title bar
            bool title_visible;  // the title text is shown
        } cases[] = {
            {"vorn-1", true, true, true, true},
            {"vorn-2", true, false, true, true},
            {"vorn-3", false, true, false, false},
            {"vorn-4", false, false, false, true},
        };
        // Each case uses its own label, so no window is rebuilt under a label that is still in
        // use.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            auto window = build(app, c.label,
                                site_config(server.url("/"), [&](config::WindowConfig& w, config::VornConfig&) {
                                    w.hide_title_bar = c.hide;
                                    w.transparent_title_bar = c.transparent;
                                }));
            // Every combination still has a header bar widget, even when the title bar is hidden.
            auto* header = GTK_WIDGET(window.header_bar());
            ASSERT_NE(header, nullptr);
            // Only the hidden title bar is placed in an overlay above the page; the two hide rows
            // expect that parent.
            EXPECT_EQ(GTK_IS_OVERLAY(gtk_widget_get_parent(header)), c.overlay);
            // A custom title widget counts as not shown; otherwise the title must be a non-empty
            // string.
            auto shown = [&] {
                if (gtk_header_bar_get_custom_title(window.header_bar())) return false;
                const char* title = gtk_header_bar_get_title(window.header_bar());
                return title != nullptr && *title != '\0';
            };
            EXPECT_EQ(shown(), c.title_visible);
            // A later title, such as a tab title, keeps to the style.
            ASSERT_TRUE(window.set_title("Later").ok());
            EXPECT_EQ(shown(), c.title_visible);
            // The window keeps the new title even in the style where the bar does not display it.
            EXPECT_EQ(title_of(window), "Later");
        }
    });
}

TEST(WindowBuild, SizeIsClampedToTheWorkAreaButTheMinimumIsNot) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // Falls back to the first monitor when the display reports no primary one.
        auto* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
        if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
        ASSERT_NE(monitor, nullptr);
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);

        // The width is 500 pixels wider than the work area; the height and the minimum height are
        // fixed values.
        auto window = build(app, "vorn", site_config(server.url("/"), [&](config::WindowConfig& w, config::VornConfig&) {
                                w.width = area.width + 500;
                                w.height = 600;
                                w.min_height = 300;
                            }));
        int width = 0, height = 0;
        gtk_window_get_default_size(window.gtk_window(), &width, &height);
        // The default width is cut to the work area's width.
        EXPECT_EQ(width, area.width);
        // The height is the smaller of 600 and the work-area height less 40: a 1080-high area
        // gives min(600, 1040) = 600, and a 500-high area gives 460.
        EXPECT_EQ(height, std::min(600, area.height - 40));
        // The webview's size request keeps the unclamped width and the configured minimum height
        // of 300.
        gtk_widget_get_size_request(GTK_WIDGET(window.webview()), &width, &height);
        EXPECT_EQ(width, area.width + 500);
        EXPECT_EQ(height, 300);

        auto unbounded = build(app, "vorn-1", site_config(server.url("/")));
        gtk_widget_get_size_request(GTK_WIDGET(unbounded.webview()), &width, &height);
        // Without size limits there is no request: GTK reports -1 for both.
        EXPECT_EQ(width, -1);
        EXPECT_EQ(height, -1);
    });
}

}
}

namespace vorn::test {
namespace {

TEST(WindowReveal, InitialFullscreenOnlyOncePerLabel) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(server.url("/"),
                                  [](config::WindowConfig& w, config::VornConfig&) { w.fullscreen = true; });
        app.emplace<state::MultiWindowState>(framework_config(), config);
        // The window is created hidden and not yet fullscreen; fullscreen comes with the first
        // reveal.
        auto window = window::create_main_window(app, config, framework_config(), "vorn");
        ASSERT_TRUE(window.ok()) << window.error();
        auto fullscreen = [&] { return window->is_fullscreen().ok() && *window->is_fullscreen(); };
        EXPECT_FALSE(is_visible(*window));
        EXPECT_FALSE(fullscreen());

        window::reveal_window(*window);
        EXPECT_TRUE(is_visible(*window));
        EXPECT_TRUE(fullscreen());
        // The user leaves fullscreen; showing the window again does not bring it back.
        ASSERT_TRUE(window->set_fullscreen(false).ok());
        ASSERT_TRUE(window->hide().ok());
        // After the user has left fullscreen, a later reveal only shows the window.
        window::reveal_window(*window);
        EXPECT_TRUE(is_visible(*window));
        EXPECT_FALSE(fullscreen());
        // Asking for the initial fullscreen directly also has no effect once it has been applied
        // for this label.
        window::apply_initial_fullscreen(*window);
        EXPECT_FALSE(fullscreen());
    });
}

TEST(LastAddress, SavedForWebAddressesOnlyWithoutALineEnd) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    server.serve("/deep", "<!doctype html><p>deep</p>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto path = *app.app_data_dir() + "/last-url.txt";
        // Removing the file first makes the existence checks below meaningful.
        std::filesystem::remove(path);
        // Without a main window, saving writes nothing.
        window::save_last_url(app);  // no main window yet
        EXPECT_FALSE(std::filesystem::exists(path));

        auto config = site_config(server.url("/"));
        app.emplace<state::MultiWindowState>(framework_config(), config);
        auto window = window::create_main_window(app, config, framework_config(), "vorn");
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(window->navigate(server.url("/deep?x=1")).ok());
        ASSERT_TRUE(run_until([&] { return common::page_url(*window) == server.url("/deep?x=1"); }, 10s));
        window::save_last_url(app);
        // The file holds the address exactly, query included, with no line end after it.
        EXPECT_EQ(read_file(path), server.url("/deep?x=1"));

        ASSERT_TRUE(window->navigate("about:blank").ok());
        ASSERT_TRUE(
            run_until([&] { return common::page_url(*window) == std::optional<std::string>("about:blank"); }, 10s));
        window::save_last_url(app);
        // about:blank is not a web address, so the earlier address stays in the file.
        EXPECT_EQ(read_file(path), server.url("/deep?x=1"));

        // Only the main window's address counts.
        auto other = window::create_main_window(app, config, framework_config(), "vorn-1");
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(wait_loaded(other->webview()));
        window::save_last_url(app);
        // vorn-1 has loaded its own page, yet the file still holds main's address.
        EXPECT_EQ(read_file(path), server.url("/deep?x=1"));

        // A page that makes its address longer than any real one: not saved, and the older
        // address is dropped rather than restored in its place.
        ASSERT_TRUE(window->navigate(server.url("/")).ok());
        ASSERT_TRUE(run_until([&] { return common::page_url(*window) == server.url("/"); }, 10s));
        // Accepts either a finished load or no load in progress, so the script below runs on a
        // settled page.
        ASSERT_TRUE(wait_loaded(window->webview()) || !webkit_web_view_is_loading(window->webview()));
        // pushState changes the address without a load, to a path of 70 × 1024 = 71680 letters
        // plus the prefix; the wait below confirms it passes kLastUrlLimit.
        auto pushed = eval_in(window->webview(), "history.pushState(null, '', '/long?' + 'a'.repeat(70 * 1024)); 1");
        ASSERT_TRUE(pushed.ok()) << pushed.error();
        ASSERT_TRUE(run_until(
            [&] {
                auto url = common::page_url(*window);
                return url && url->size() > window::kLastUrlLimit;
            },
            5s));
        window::save_last_url(app);
        // Saving a too-long address removes the file rather than leaving the older address in it.
        EXPECT_FALSE(std::filesystem::exists(path));
    });
}

}
}
