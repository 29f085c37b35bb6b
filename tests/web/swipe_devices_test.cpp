// Swipe gestures follow the seat: the virtual display has a mouse and a keyboard, no touchpad
// or touchscreen, so a view that had the engine's gestures on loses them (and with them the
// snapshot the engine keeps of every page left behind).
#include <gtest/gtest.h>

#include "app/navigation/swipe.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

TEST(SwipeDevices, AMouseOnlySeatTurnsTheGesturesOff) {
    ASSERT_TRUE(ensure_gtk());
    WebFixtureOptions options;
    options.configure_settings = [](WebKitSettings* settings) {
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, TRUE);
    };
    WebFixture page(options);
    auto* display = gtk_widget_get_display(GTK_WIDGET(page.view()));
    ASSERT_FALSE(navigation::seat_can_swipe(display)) << "the test display has no touch device";
    navigation::follow_swipe_devices(page.view());
    EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(page.view())));
    EXPECT_FALSE(navigation::seat_can_swipe(nullptr));
}

}
}
