#pragma once
#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/plugin.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace vorn::kiln {

// "notification": the fallback notification commands. Permission is always granted; "notify",
// "show" and "batch" post through org.freedesktop.Notifications on the session bus, "cancel"
// and "remove_active" withdraw what they posted; channels, listeners and action types are
// accepted and kept nowhere.
std::unique_ptr<Plugin> make_notification_plugin();

// The plugin's notification for the application's own use, through the same server, with
// `image` as its picture when there is one. `done` runs on the main thread once the server has
// taken it, or with the bus's error text.
void show_notification(const AppInfo& app, const std::string& title, const std::string& body,
                       GObjectPtr<GdkPixbuf> image, std::function<void(Status)> done);

}
