#pragma once
#include <optional>
#include <string>
#include <tuple>
#include <vector>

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

// Everything the window shows, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<Picture> window_picture(const std::string& window_id);

// The contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast_ratio(const Rgb& one, const Rgb& other);

}
