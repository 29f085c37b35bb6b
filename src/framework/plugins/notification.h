#pragma once
#include <memory>

#include "framework/plugin.h"

namespace vorn::kiln {

// "notification": the fallback notification commands. Permission is always granted; "notify",
// "show" and "batch" post through org.freedesktop.Notifications on the session bus, "cancel"
// and "remove_active" withdraw what they posted; channels, listeners and action types are
// accepted and kept nowhere.
std::unique_ptr<Plugin> make_notification_plugin();

}
