#pragma once
#include "framework/plugins/window_state_file.h"

namespace vorn::kiln {

// A monitor's work area, in the same units as saved window state.
struct WorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A saved size brought into range: no larger than the work area, no smaller than `minimum`
// (itself capped by the work area). A damaged state file never gives a sliver or a window
// larger than the screen.
WindowExtent clamp_saved_size(WindowExtent saved, WorkArea area, WindowExtent minimum);

// A saved position moved just far enough that a window of `size` lies inside the work area
// (its top-left corner first when it cannot fit).
WindowPoint clamp_saved_position(WindowPoint saved, WindowExtent size, WorkArea area);

}
