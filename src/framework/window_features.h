#pragma once
#include <string_view>

#include "framework/window_types.h"

namespace vorn::kiln {
// Reads the features text of window.open ("width=500,height=600,left=10,top=20"); a size or
// position is kept only when both of its numbers are given.
NewWindowFeatures parse_window_features(std::string_view text);
}
