/*
 * Switches the engine's swipe navigation on or off for each view, depending on whether the
 * display's seat has a touchpad or touchscreen. It checks again whenever the seat gains or loses a
 * device, for as long as the view exists.
 */
#include "app/navigation/swipe.h"

#include <gdk/gdkx.h>

namespace vorn::navigation {

namespace {

bool can_swipe(GdkDevice* device) {
    auto source = gdk_device_get_source(device);
    return source == GDK_SOURCE_TOUCHPAD || source == GDK_SOURCE_TOUCHSCREEN;
}

void apply(WebKitWebView* view) {
    // Writes the setting only when it differs, so a device change that leaves the answer the same
    // does not touch the settings.
    gboolean wanted = seat_can_swipe(gtk_widget_get_display(GTK_WIDGET(view)));
    auto* settings = webkit_web_view_get_settings(view);
    if (webkit_settings_get_enable_back_forward_navigation_gestures(settings) != wanted)
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, wanted);
}

void on_seat_device_changed(GdkSeat*, GdkDevice*, gpointer view) { apply(WEBKIT_WEB_VIEW(view)); }

}

bool seat_can_swipe(GdkDisplay* display) {
    if (!display) return false;
    if (!GDK_IS_X11_DISPLAY(display)) return true;
    auto* seat = gdk_display_get_default_seat(display);
    if (!seat) return false;
    // The caller owns the returned list and frees it below. The loop stops at the first device
    // that can swipe.
    GList* devices = gdk_seat_get_slaves(seat, GDK_SEAT_CAPABILITY_ALL_POINTING);
    bool found = false;
    for (GList* item = devices; item && !found; item = item->next) found = can_swipe(GDK_DEVICE(item->data));
    g_list_free(devices);
    return found;
}

void follow_swipe_devices(WebKitWebView* view) {
    apply(view);
    auto* display = gtk_widget_get_display(GTK_WIDGET(view));
    auto* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    if (!seat) return;
    // Connected with the view as the object, so the handlers go when the view does.
    g_signal_connect_object(seat, "device-added", G_CALLBACK(on_seat_device_changed), view, G_CONNECT_DEFAULT);
    g_signal_connect_object(seat, "device-removed", G_CALLBACK(on_seat_device_changed), view, G_CONNECT_DEFAULT);
}

}
