#include "screen_pixel.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <cstdlib>

#include "util/gobject_ptr.h"

namespace vorn::test {

namespace {

GdkDisplay* display() {
    static GdkDisplay* opened = [] {
        gdk_set_allowed_backends("x11");
        return gdk_display_open(nullptr);
    }();
    return opened;
}

GObjectPtr<GdkWindow> foreign(const std::string& window_id) {
    auto* shown = display();
    if (!shown || !GDK_IS_X11_DISPLAY(shown)) return {};
    char* end = nullptr;
    unsigned long id = std::strtoul(window_id.c_str(), &end, 0);
    if (end == window_id.c_str() || id == 0) return {};
    return adopt_gobject(gdk_x11_window_foreign_new_for_display(shown, id));
}

}

std::optional<WindowArea> window_area(const std::string& window_id) {
    auto window = foreign(window_id);
    if (!window) return std::nullopt;
    return WindowArea{gdk_window_get_width(window.get()), gdk_window_get_height(window.get())};
}

std::optional<Rgb> window_pixel(const std::string& window_id, int x, int y) {
    auto window = foreign(window_id);
    if (!window) return std::nullopt;
    auto pixbuf = adopt_gobject(gdk_pixbuf_get_from_window(window.get(), x, y, 1, 1));
    if (!pixbuf) return std::nullopt;
    const guchar* pixel = gdk_pixbuf_read_pixels(pixbuf.get());
    return Rgb{pixel[0], pixel[1], pixel[2]};
}

}
