#pragma once
#include <optional>
#include <string>
#include <tuple>

// What the display shows, read back from the X server, for tests of what a window draws.
namespace vorn::test {

using Rgb = std::tuple<int, int, int>;

struct WindowArea {
    int width = 0;
    int height = 0;
};

// The size of the X window with that id (as xdotool prints it), or none.
std::optional<WindowArea> window_area(const std::string& window_id);

// The colour at (x, y) inside that window, or none when it cannot be read.
std::optional<Rgb> window_pixel(const std::string& window_id, int x, int y);

}
