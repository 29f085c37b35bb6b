#pragma once
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/plugin.h"
#include "util/result.h"

namespace vorn::kiln {

// "notification": the fallback notification commands. Permission is always granted; "notify",
// "show" and "batch" post through org.freedesktop.Notifications on the session bus, "cancel"
// and "remove_active" withdraw what they posted; channels, listeners and action types are
// accepted and kept nowhere.
std::unique_ptr<Plugin> make_notification_plugin();

// The plugin's notification for the application's own use: shown through the same server
// without waiting for it, so only a session bus that cannot be reached is an error.
Status show_notification(const AppInfo& app, const std::string& title, const std::string& body,
                         const std::string& icon);

}
