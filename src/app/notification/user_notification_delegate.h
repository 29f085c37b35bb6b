#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "framework/app.h"
#include "platform/notifications/notification_center.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

// The native side of notifications: the delegate that turns a click into a focused window and
// a call of the page's click hook, the flag that chooses native notifications over the
// plugin's, and delivery and withdrawal on the main thread.
namespace vorn::notification {

// "{label}|{id}"
std::string native_identifier(const std::string& label, const std::string& id);
// Label and id, split at the last "|" (labels may hold one, ids cannot); none without a "|".
std::optional<std::pair<std::string, std::string>> split_identifier(const std::string& identifier);

// Set once by setup after the delegate is installed.
bool native_notifications_enabled();

// Setup's step: on the main thread and with a notification server on the bus, installs the
// delegate and then sets the flag. Answers whether it did.
bool install_native_notifications(const kiln::App& app);

// Makes the delegate on first use (later calls hand it the new application) and sets it as
// the centre's. Main thread.
void init(const kiln::App& app, platform::notifications::NotificationCenter& centre);

// The program's own picture for a notification of the window `label`: the window's icon, else
// the default window icon, else the application's.
GObjectPtr<GdkPixbuf> program_icon(const kiln::App& app, const std::string& label);

// Main thread. `done` hears whether the server took the notification; without a centre it fails.
void deliver(const kiln::App& app, const std::string& title, const std::string& body, const std::string& identifier,
             GObjectPtr<GdkPixbuf> picture, std::function<void(Status)> done);
// Main thread; does nothing without a centre.
void withdraw(const std::string& identifier);

// A click on the notification `identifier`: unminimises, shows and focuses its window, then
// calls the page's hook with the id. Silent when the window is gone.
void did_activate(const kiln::App& app, const std::string& identifier);

}
