/*
 * Reads back from the X server what a window shows: its size, one pixel, or every pixel row by
 * row, and also gives the contrast of two colours. Each read parses the window id and queries the
 * server over one shared connection with X errors silenced, so a vanished window or an unreadable
 * area becomes an empty result. Pixels are split into channels with the image's own colour masks.
 */
#include "screen_pixel.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace vorn::test {

namespace {

// Straight from the X server each time: a toolkit's copy of a foreign window keeps the size it
// first saw.
Display* display() {
    // Opened once, on first use; it stays null when no display can be opened, which window_of
    // checks.
    static Display* opened = XOpenDisplay(nullptr);
    return opened;
}

std::optional<Window> window_of(const std::string& window_id) {
    char* end = nullptr;
    // Base 0 takes decimal, "0x" hex or leading-zero octal; a string with no digits, or an id of
    // 0, gives none.
    unsigned long id = std::strtoul(window_id.c_str(), &end, 0);
    if (!display() || end == window_id.c_str() || id == 0) return std::nullopt;
    return static_cast<Window>(id);
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The window's attributes, or none when it is gone.
std::optional<XWindowAttributes> attributes(Window window) {
    // Xlib's default handler ends the process on an error such as BadWindow; XSync makes any such
    // error arrive while the silent handler is still installed.
    auto* previous = XSetErrorHandler(ignore_errors);
    XWindowAttributes found{};
    Status ok = XGetWindowAttributes(display(), window, &found);
    XSync(display(), False);
    XSetErrorHandler(previous);
    if (!ok) return std::nullopt;
    return found;
}

struct ImageFree {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

ImagePtr image_of(Window window, int x, int y, int width, int height) {
    auto* previous = XSetErrorHandler(ignore_errors);
    // A vanished window or an area that reaches past its edge gives a null image, which callers
    // turn into none.
    XImage* image = XGetImage(display(), window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    XSync(display(), False);
    XSetErrorHandler(previous);
    return ImagePtr(image);
}

// Example: mask 0xff00 gives shift 8, so pixel 0x123456 yields 0x34 (52). A zero mask returns 0 at
// once, since the shift loop would never end.
int channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return static_cast<int>((pixel & mask) >> shift);
}

Rgb colour_at(XImage* image, int x, int y) {
    unsigned long pixel = XGetPixel(image, x, y);
    return Rgb{channel(pixel, image->red_mask), channel(pixel, image->green_mask), channel(pixel, image->blue_mask)};
}

}

std::optional<WindowArea> window_area(const std::string& window_id) {
    auto window = window_of(window_id);
    if (!window) return std::nullopt;
    auto found = attributes(*window);
    if (!found) return std::nullopt;
    return WindowArea{found->width, found->height};
}

std::optional<Rgb> window_pixel(const std::string& window_id, int x, int y) {
    auto window = window_of(window_id);
    if (!window) return std::nullopt;
    auto image = image_of(*window, x, y, 1, 1);
    if (!image) return std::nullopt;
    return colour_at(image.get(), 0, 0);
}

std::optional<Picture> window_picture(const std::string& window_id) {
    auto area = window_area(window_id);
    if (!area || area->width <= 0 || area->height <= 0) return std::nullopt;
    // This is the same id window_area just accepted, so window_of yields a value here.
    auto image = image_of(*window_of(window_id), 0, 0, area->width, area->height);
    if (!image) return std::nullopt;
    Picture picture{area->width, area->height, {}};
    // The size is computed in size_t so the product cannot overflow int; pixels go in row by row,
    // matching Picture::at, which reads pixels[y * width + x].
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(colour_at(image.get(), x, y));
    return picture;
}

namespace {

double luminance(const Rgb& colour) {
    auto linear = [](int value) {
        double c = value / 255.0;
        // The sRGB curve that turns an 8-bit channel into linear light.
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    auto [red, green, blue] = colour;
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

}

double contrast_ratio(const Rgb& one, const Rgb& other) {
    double a = luminance(one), b = luminance(other);
    // Example: black (0) against white (1) gives 1.05 / 0.05 = 21, and equal colours give 1; the
    // order of the arguments does not matter.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}
