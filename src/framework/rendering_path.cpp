#include "framework/rendering_path.h"

#include <glib/gstdio.h>
#include <unistd.h>

namespace vorn::kiln {

namespace {

constexpr const char* kCompositingOff = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Without a GPU the windows never composite (see make_settings), and the engine then paints
// exactly what it paints with compositing mode off: pages with 3D transforms, fixed and sticky
// boxes, WebGL and video were compared pixel for pixel. What compositing mode still costs there
// is the engine probing GL in the UI process when the first view is made (loading the software
// rasteriser, about 80 ms of a 0.5 s start) and the matching set-up in each web process. A value
// the user set is left as it is.
bool compositing_turned_off_here() {
    static const bool turned_off = [] {
        if (gpu_available() || g_getenv(kCompositingOff)) return false;
        return g_setenv(kCompositingOff, "1", TRUE) != FALSE;
    }();
    return turned_off;
}

}

bool gpu_available() {
    static const bool found = [] {
        CPtr<GDir, g_dir_close> dir(g_dir_open("/dev/dri", 0, nullptr));
        if (!dir) return false;
        while (const char* name = g_dir_read_name(dir.get())) {
            GCharPtr path(g_build_filename("/dev/dri", name, nullptr));
            if (g_str_has_prefix(name, "renderD") && g_access(path.get(), R_OK | W_OK) == 0) return true;
        }
        return false;
    }();
    return found;
}

void choose_rendering_path() { compositing_turned_off_here(); }

GObjectPtr<GAppLaunchContext> launch_context_for_others() {
    auto context = adopt_gobject(g_app_launch_context_new());
    if (compositing_turned_off_here()) g_app_launch_context_unsetenv(context.get(), kCompositingOff);
    return context;
}

}
