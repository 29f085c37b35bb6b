#pragma once
#include <string>

#include "framework/app.h"
#include "framework/window.h"
#include "util/result.h"

namespace vorn::invoke {

// The zoom factor for a percent, kept within 0.3 to 2.0.
double zoom_factor(double percent);
Status set_zoom(const kiln::Window& window, double percent);

// "reload", "back", "forward" or "home".
Status webview_navigate(const kiln::Window& window, const std::string& action);

}
