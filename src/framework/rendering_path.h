#pragma once
#include <gio/gio.h>

#include "util/gobject_ptr.h"

namespace vorn::kiln {

// A GPU the engine can render with shows up as a DRM render node this user may open.
bool gpu_available();

// Without a GPU the engine's compositing mode is turned off for this program and its web
// processes. Call before any thread starts, since it may set an environment variable.
void choose_rendering_path();

// For starting other programs: they get the environment the user gave this one, without the
// rendering choice made for it.
GObjectPtr<GAppLaunchContext> launch_context_for_others();

}
