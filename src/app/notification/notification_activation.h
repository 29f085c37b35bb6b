#pragma once
#include <string>

#include "framework/app.h"
#include "platform/notifications/notification_center.h"

// The click on a native notification: the handler the centre calls, which turns a click into
// a focused window and a call of the page's click hook, and the flag that chooses native
// notifications over the plugin's.
namespace vorn::notification {

// Set once by setup after the click handler is installed.
bool native_notifications_enabled();

// Setup's step: on the main thread and with a notification server on the bus, installs the
// click handler and then sets the flag. Answers whether it did.
bool install_native_notifications(const kiln::App& app);

// Makes the click handler on first use (later calls hand it the new application) and sets it
// as the centre's. Main thread.
void init(const kiln::App& app, platform::notifications::NotificationCenter& centre);

// A click on the notification `identifier`: unminimises, shows and focuses its window, then
// calls the page's hook with the id. Silent when the window is gone.
void did_activate(const kiln::App& app, const std::string& identifier);

}
