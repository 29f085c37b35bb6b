#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Back and forward by swiping. The engine keeps a snapshot of every page left behind for the
// swipe back, some megabytes each; where no device can swipe they would serve nobody.
namespace vorn::navigation {

// Whether a pointing device of the display's seat can swipe: a touchpad or a touchscreen.
// Only X11 tells a touchpad from a mouse, so elsewhere the answer is yes.
bool seat_can_swipe(GdkDisplay* display);

// Keeps the engine's swipe gestures of `view` on while the seat can swipe, following devices
// as they are plugged in and out, for as long as the view lives.
void follow_swipe_devices(WebKitWebView* view);

}
