/*
 * Brings saved window geometry into a monitor's work area. Each side of the size is clamped
 * between a minimum and the area. Each coordinate is clamped so that the window's far edge stays
 * inside the area, and the near edge wins when the window cannot fit.
 */
#include "framework/plugins/window_placement.h"

#include <algorithm>
#include <cstdint>

namespace vorn::kiln {

namespace {

int clamp_side(int saved, int smallest, int largest) {
    // With no usable area, only the lower bound applies: saved 100 with a smallest of 320 gives
    // 320.
    if (largest <= 0) return std::max(saved, smallest);
    // A minimum larger than the area is capped first so std::clamp never gets lo > hi; with area
    // 800, minimum 1000 and saved 1200 the result is 800.
    smallest = std::min(smallest, largest);
    return std::clamp(saved, smallest, largest);
}

// In 64 bits: a saved coordinate near INT_MAX plus a width must not wrap.
int clamp_start(int saved, int length, int area_start, int area_length) {
    if (area_length <= 0) return saved;
    std::int64_t last = std::int64_t{area_start} + area_length - length;
    // With area x 0 and width 1920, an 800-wide window saved at 1500 gets last 1120 and starts at
    // 1120; a 2000-wide window gets last -80 and is raised to 0.
    std::int64_t start = std::max<std::int64_t>(std::min<std::int64_t>(saved, last), area_start);
    // The result is either at most `saved` or equal to area_start, so it fits back into an int.
    return static_cast<int>(start);
}

}

WindowExtent clamp_saved_size(WindowExtent saved, WorkArea area, WindowExtent minimum) {
    return {clamp_side(saved.width, minimum.width, area.width), clamp_side(saved.height, minimum.height, area.height)};
}

WindowPoint clamp_saved_position(WindowPoint saved, WindowExtent size, WorkArea area) {
    return {clamp_start(saved.x, size.width, area.x, area.width),
            clamp_start(saved.y, size.height, area.y, area.height)};
}

}
