// The built program with a transparent title bar: the colour along the page's top edge reaches
// the main window's bar, which remembers it for the next start, while the page below keeps its
// own background and the bar's drop-down menus keep the theme's colours; full screen from the
// menu puts the bars aside (each read back from the screen).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "loopback_server.h"
#include "program.h"
#include "screen_pixel.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

const Rgb kNavy{12, 34, 56};
const Rgb kYellow{250, 220, 40};
const Rgb kWhite{255, 255, 255};

// A page whose top band is navy and whose body has no background of its own.
const char* kBandedPage =
    "<!doctype html><title>painted</title><body style='margin:0'>"
    "<div style='background: rgb(12, 34, 56); height: 40px'></div><p>page</p></body>";

struct Shown {
    std::string id;
    WindowArea area;
};

Shown shown_window(Program& program, const std::string& title) {
    Shown shown;
    EXPECT_TRUE(window_visible(title, 20s)) << program.stderr_text();
    auto ids = visible_windows(title);
    if (ids.empty()) return shown;
    shown.id = ids.front();
    wait_for(
        [&] {
            auto area = window_area(shown.id);
            if (area) shown.area = *area;
            return area && area->height > 200;
        },
        10s);
    return shown;
}

// The bar's middle, just below its top edge, and the page near the window's bottom.
std::optional<Rgb> bar_pixel(const Shown& shown) { return window_pixel(shown.id, shown.area.width / 2, 6); }
std::optional<Rgb> page_pixel(const Shown& shown) {
    return window_pixel(shown.id, shown.area.width / 2, shown.area.height - 20);
}

TEST(TitleBarColour, TheBarTakesThePagesTopColourAndThePageKeepsItsOwn) {
    LoopbackServer server;
    server.serve("/", kBandedPage);
    TempFolder home;
    auto config = app_config_for(server.url("/"), R"({"title": "Painted", "transparent_title_bar": true,)"
                                                  R"( "restore_last_url": false})");
    {
        Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path());
        const std::string file = program.data_dir() + "/title-bar-color.txt";
        ASSERT_TRUE(wait_for([&] { return read_file(file) == "12,34,56"; }, 20s)) << program.stderr_text();
        Shown shown = shown_window(program, "Painted");
        ASSERT_FALSE(shown.id.empty());
        ASSERT_TRUE(wait_for([&] { return bar_pixel(shown) == kNavy; }, 10s))
            << "bar " << (bar_pixel(shown) ? std::get<0>(*bar_pixel(shown)) : -1);
        EXPECT_EQ(page_pixel(shown), kWhite) << "the page's body has no background and must stay white";
        program.terminate();
    }
    // The next start paints the bar with the remembered colour before any page sends one; a
    // page without a top band sends none and keeps its white.
    server.serve("/", "<!doctype html><title>painted</title><body><p>plain page</p></body>");
    Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path());
    Shown shown = shown_window(program, "Painted");
    ASSERT_FALSE(shown.id.empty());
    ASSERT_TRUE(wait_for([&] { return bar_pixel(shown) == kNavy && page_pixel(shown) == kWhite; }, 10s))
        << program.stderr_text();
    program.terminate();
}

// The page sends a run of colours, the last one yellow, and asks the quit the moment the last is
// answered: the colour written on the way out is the last one.
TEST(TitleBarColour, AColourSentJustBeforeQuittingIsInItsFile) {
    LoopbackServer server;
    server.serve("/", R"(<!doctype html><title>quitter</title><script>
addEventListener('load', async () => {
  const invoke = __VORN_NATIVE__.core.invoke;
  const sent = [];
  for (let i = 0; i < 400; ++i)
    sent.push(invoke('set_title_bar_color', i % 2 ? {red: 250, green: 220, blue: 40} : {red: 12, green: 34, blue: 56}));
  await Promise.all(sent);
  fetch('/sent');
});
</script><p>page</p>)");
    TempFolder home;
    auto config = app_config_for(server.url("/"), R"({"title": "Quitter", "restore_last_url": false})");
    Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path());
    auto sent = [&] {
        for (const auto& request : server.requests())
            if (request.path == "/sent") return true;
        return false;
    };
    ASSERT_TRUE(wait_for(sent, 20s)) << program.stderr_text();
    program.terminate();
    EXPECT_EQ(program.wait_exit(5s), std::optional<int>(0)) << program.stderr_text();
    EXPECT_EQ(read_file(program.data_dir() + "/title-bar-color.txt"), "250,220,40") << program.stderr_text();
}

// A navy band that turns yellow on the key "c".
const char* kSwitchingBandPage =
    "<!doctype html><title>painted</title><body style='margin:0'>"
    "<div id=band style='background: rgb(12, 34, 56); height: 40px'></div><p>page</p>"
    "<script>addEventListener('keydown', (e) => { if (e.key === 'c') band.style.background = 'rgb(250, 220, 40)'; });"
    "</script></body>";

std::vector<std::string> program_windows(const Program& program) {
    return command_output_lines("xdotool search --onlyvisible --pid " + std::to_string(program.pid()) + " 2>/dev/null");
}

void press(const std::string& window, const std::string& keys) {
    std::string command = "timeout 5 xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys;
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Opens the View menu from the keyboard; the id of its drop-down, empty when none came.
std::string open_view_menu(const Program& program, const std::string& window) {
    auto before = program_windows(program);
    press(window, "alt+v");
    std::string menu;
    wait_for(
        [&] {
            for (const auto& id : program_windows(program)) {
                auto area = window_area(id);
                if (std::find(before.begin(), before.end(), id) == before.end() && area && area->height > 60) menu = id;
            }
            return !menu.empty();
        },
        5s);
    return menu;
}

struct MenuText {
    Rgb background{0, 0, 0};
    Rgb text{0, 0, 0};
    double contrast = 1;
};

// The drop-down's background is its most common colour; its text is what stands out most from
// that, on rows no highlighted item crosses and away from the edges (border and shadow).
MenuText read_menu(const Picture& picture) {
    constexpr int kEdge = 8;
    auto most_common = [](auto&& each) {
        std::map<Rgb, int> counts;
        each([&](const Rgb& colour) { ++counts[colour]; });
        Rgb found{0, 0, 0};
        int best = 0;
        for (const auto& [colour, count] : counts)
            if (count > best) best = count, found = colour;
        return found;
    };
    MenuText read;
    read.background = most_common([&](auto&& count) {
        for (const auto& pixel : picture.pixels) count(pixel);
    });
    std::vector<bool> highlighted(picture.height, false);
    for (int y = 0; y < picture.height; ++y) {
        Rgb row = most_common([&](auto&& count) {
            for (int x = kEdge; x < picture.width - kEdge; ++x) count(picture.at(x, y));
        });
        if (row == read.background) continue;
        for (int near = std::max(0, y - 3); near <= std::min(picture.height - 1, y + 3); ++near)
            highlighted[near] = true;
    }
    for (int y = kEdge; y < picture.height - kEdge; ++y) {
        if (highlighted[y]) continue;
        for (int x = kEdge; x < picture.width - kEdge; ++x) {
            double contrast = contrast_ratio(picture.at(x, y), read.background);
            if (contrast > read.contrast) read.contrast = contrast, read.text = picture.at(x, y);
        }
    }
    return read;
}

std::string describe(const MenuText& read) {
    auto [r, g, b] = read.text;
    auto [br, bg, bb] = read.background;
    return "text " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + " on " +
           std::to_string(br) + "," + std::to_string(bg) + "," + std::to_string(bb) + ", contrast " +
           std::to_string(read.contrast);
}

// A dark and a light bar under each theme: the bar takes the colour, and the View menu that
// drops from it reads as the theme draws it (its text at least 4.5 times its background).
TEST(TitleBarColour, DropDownMenusKeepTheThemesColoursUnderAPaintedBar) {
    LoopbackServer server;
    server.serve("/", kSwitchingBandPage);
    for (const char* theme : {"false", "true"}) {
        SCOPED_TRACE(std::string("dark mode ") + theme);
        TempFolder home;
        auto config = app_config_for(server.url("/"),
                                     std::string(R"({"title": "Menus", "transparent_title_bar": true,)") +
                                         R"( "restore_last_url": false, "dark_mode": )" + theme + "}");
        Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path());
        Shown shown = shown_window(program, "Menus");
        ASSERT_FALSE(shown.id.empty());
        for (const Rgb& bar : {kNavy, kYellow}) {
            SCOPED_TRACE(std::get<0>(bar) == 12 ? "navy bar" : "yellow bar");
            if (bar == kYellow) press(shown.id, "c");
            ASSERT_TRUE(wait_for([&] { return bar_pixel(shown) == bar; }, 10s)) << program.stderr_text();
            std::string menu = open_view_menu(program, shown.id);
            ASSERT_FALSE(menu.empty()) << "the View menu did not open";
            MenuText read;
            EXPECT_TRUE(wait_for(
                [&] {
                    auto picture = window_picture(menu);
                    if (picture) read = read_menu(*picture);
                    return read.contrast >= 4.5;
                },
                5s))
                << describe(read);
            EXPECT_NE(read.background, bar) << "the drop-down took the bar's colour";
            // The first closes the menu, the second leaves the bar, so that keys reach the page.
            press(shown.id, "Escape Escape");
            EXPECT_TRUE(wait_for(
                [&] {
                    auto windows = program_windows(program);
                    return std::find(windows.begin(), windows.end(), menu) == windows.end();
                },
                5s));
        }
        program.terminate();
    }
}

// View > Enter Full Screen (F11) fills the screen with the page: neither the title bar nor the
// menu bar stays across its top, and both come back when it ends.
TEST(TitleBarColour, FullScreenFromTheMenuPutsTheBarsAside) {
    const Rgb red{220, 20, 20};
    LoopbackServer server;
    server.serve("/",
                 "<!doctype html><title>full</title><body style='margin:0'>"
                 "<div style='background: rgb(220, 20, 20); height: 200px'></div><p>page</p></body>");
    TempFolder home;
    auto config = app_config_for(server.url("/"), R"({"title": "Full Screen", "restore_last_url": false})");
    Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path());
    Shown shown = shown_window(program, "Full Screen");
    ASSERT_FALSE(shown.id.empty());
    auto top_is_page = [&] {
        return window_pixel(shown.id, shown.area.width / 2, 4) == red &&
               window_pixel(shown.id, shown.area.width / 2, 60) == red;
    };
    ASSERT_TRUE(wait_for([&] { return window_pixel(shown.id, shown.area.width / 2, 120) == red; }, 10s));
    EXPECT_FALSE(top_is_page()) << "the bars are missing before full screen";
    auto screen_wide = [&] {
        auto area = window_area(shown.id);
        if (area) shown.area = *area;
        return area && area->width == 1920 && area->height == 1080;
    };

    press(shown.id, "F11");
    EXPECT_TRUE(wait_for([&] { return screen_wide() && top_is_page(); }, 10s))
        << shown.area.width << "x" << shown.area.height << "\n"
        << program.stderr_text();

    press(shown.id, "F11");
    EXPECT_TRUE(wait_for([&] { return !screen_wide() && !top_is_page(); }, 10s)) << program.stderr_text();
    EXPECT_TRUE(wait_for([&] { return window_pixel(shown.id, shown.area.width / 2, 120) == red; }, 5s));
    program.terminate();
}

}
}
