/*
 * Opens a URI with GIO's default handler for its scheme and turns a failure into an Err carrying
 * GLib's message, or a generic one.
 */
#include "framework/plugins/uri_launcher.h"

#include <gio/gio.h>

#include "framework/rendering_path.h"
#include "util/gobject_ptr.h"

namespace vorn::kiln {

Status launch_default_for_uri(const std::string& uri) {
    GErrorSlot error;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), launch_context_for_others().get(), error.out()))
        return Err{error ? std::string(error.message()) : "could not open " + uri};
    return success();
}

}
