#pragma once
#include <string>

#include "app/notification/notification_params.h"
#include "framework/app.h"
#include "framework/window.h"
#include "util/result.h"

namespace vorn::invoke {

inline constexpr std::size_t max_notification_id = 64;

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
Status validate_id(const std::string& id);

// With native notifications: suppresses another window's repeat of the last second, else hands
// the notification to the main thread for the desktop's centre, which reports clicks. Without:
// shows it through the notification plugin, which cannot.
Result<NotificationOutcome> send_notification(const kiln::App& app, const kiln::Window& window,
                                              const NotificationParams& params);

// Withdraws the window's notification `id` on the main thread; nothing there is no failure.
Status close_notification(const kiln::App& app, const kiln::Window& window, const std::string& id);

}
