#pragma once
#include <optional>
#include <string>

#include "framework/window_types.h"

namespace vorn::window {

// What a window is built for: where it starts, its label, whether it answers a page's
// request for a new window (a popup) and whether it is shown at once.
struct WindowRequest {
    kiln::WebviewUrl url;
    std::optional<kiln::NewWindowFeatures> features;
    std::string label;
    bool visible = false;
};

}
