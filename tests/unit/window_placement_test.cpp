// Saved window geometry brought into the work area and above the window's minimum.
#include <gtest/gtest.h>

#include <climits>

#include "framework/plugins/window_placement.h"

namespace vorn::kiln {
namespace {

const WorkArea screen{0, 0, 1920, 1080};
const WorkArea right_monitor{1920, 24, 1280, 1000};

TEST(WindowPlacement, SizesAreClampedBetweenTheMinimumAndTheWorkArea) {
    struct Case {
        WindowExtent saved;
        WorkArea area;
        WindowExtent minimum;
        WindowExtent expected;
    } cases[] = {
        {{800, 600}, screen, {320, 240}, {800, 600}},
        {{INT_MAX, INT_MAX}, screen, {320, 240}, {1920, 1080}},
        {{1, 1}, screen, {320, 240}, {320, 240}},
        {{1, 5000}, right_monitor, {600, 400}, {600, 1000}},
        // A minimum larger than the monitor gives way to the monitor.
        {{100, 100}, {0, 0, 500, 300}, {600, 400}, {500, 300}},
        // No monitor known: only the minimum applies.
        {{1, INT_MAX}, {}, {320, 240}, {320, INT_MAX}},
    };
    for (const auto& c : cases) {
        auto got = clamp_saved_size(c.saved, c.area, c.minimum);
        EXPECT_EQ(got, c.expected) << c.saved.width << "x" << c.saved.height << " -> " << got.width << "x"
                                   << got.height;
    }
}

TEST(WindowPlacement, PositionsKeepTheWholeWindowInsideTheWorkArea) {
    struct Case {
        WindowPoint saved;
        WindowExtent size;
        WorkArea area;
        WindowPoint expected;
    } cases[] = {
        {{100, 50}, {800, 600}, screen, {100, 50}},
        {{INT_MAX, INT_MAX}, {800, 600}, screen, {1120, 480}},
        {{INT_MIN, INT_MIN}, {800, 600}, screen, {0, 0}},
        {{3000, 0}, {800, 600}, right_monitor, {2400, 24}},
        // Too large to fit: the top-left corner stays reachable.
        {{500, 500}, {2000, 1200}, screen, {0, 0}},
        {{-40, 7}, {800, 600}, {}, {-40, 7}},
    };
    for (const auto& c : cases) {
        auto got = clamp_saved_position(c.saved, c.size, c.area);
        EXPECT_EQ(got, c.expected) << c.saved.x << "," << c.saved.y << " -> " << got.x << "," << got.y;
    }
}

}
}
