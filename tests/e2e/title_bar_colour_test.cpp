// The built program with a transparent title bar: the colour along the page's top edge reaches
// the main window's bar, which remembers it for the next start, while the page below keeps its
// own background (read back from the screen).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "loopback_server.h"
#include "program.h"
#include "screen_pixel.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

const Rgb kNavy{12, 34, 56};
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
    wait_for([&] {
        auto area = window_area(shown.id);
        if (area) shown.area = *area;
        return area && area->height > 200;
    }, 10s);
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

}
}
