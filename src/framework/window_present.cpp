#include "framework/window_present.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Last: Xlib's macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

#include <optional>

namespace vorn::kiln {

namespace {

#ifdef GDK_WINDOWING_X11
// The source a taskbar or pager gives: window managers honour it even while they refuse
// programs that ask for the focus themselves (those only get "demands attention").
constexpr long kSourcePager = 2;

bool supports(GdkWindow* native, const char* hint) {
    return gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(native), gdk_atom_intern_static_string(hint));
}

void request_activation(GdkWindow* native, guint32 time) {
    if (!supports(native, "_NET_ACTIVE_WINDOW")) return;
    GdkDisplay* display = gdk_window_get_display(native);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.send_event = True;
    event.xclient.window = GDK_WINDOW_XID(native);
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = kSourcePager;
    event.xclient.data.l[1] = static_cast<long>(time);
    event.xclient.data.l[2] = None;
    XSendEvent(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(native))),
               False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// On the screen now: brought to the workspace the user is on, then activated. The time is the
// X server's now: newer than anything the user did, so no window manager takes it for a stale
// request, as it may the program's last input time when the user has been elsewhere.
void activate_shown(GtkWindow* window) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (!native || !GDK_IS_X11_WINDOW(native)) {
        gtk_window_present(window);
        return;
    }
    const guint32 now = gdk_x11_get_server_time(native);
    if (supports(native, "_NET_WM_DESKTOP")) gdk_x11_window_move_to_current_desktop(native);
    gtk_window_present_with_time(window, now);
    request_activation(native, now);
}

// The window manager's active window: a key grab (the activation shortcut's) takes the focus
// from GTK's view for as long as the key is down, but not from the window manager's.
std::optional<bool> managed_active(GdkWindow* native) {
    if (!supports(native, "_NET_ACTIVE_WINDOW")) return std::nullopt;
    GdkDisplay* display = gdk_window_get_display(native);
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    int status = XGetWindowProperty(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(native))),
                                    gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0, 1, False,
                                    XA_WINDOW, &type, &format, &count, &left, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    std::optional<bool> active;
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data)
        active = *reinterpret_cast<unsigned long*>(data) == GDK_WINDOW_XID(native);
    if (data) XFree(data);
    return active;
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_mapped), nullptr);
    activate_shown(GTK_WINDOW(widget));
    return FALSE;
}
#endif

}

void bring_forward(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) {
        if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
            activate_shown(window);
            return;
        }
        // The window manager acts only on a window it manages: once shown, once more.
        g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_mapped), nullptr);
        g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    }
#endif
    gtk_window_present(window);
}

bool is_active(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native && GDK_IS_X11_WINDOW(native) && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        if (auto active = managed_active(native)) return *active;
    }
#endif
    return gtk_window_is_active(window);
}

bool can_bring_forward(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
    (void)window;
    return false;
#endif
}

}
