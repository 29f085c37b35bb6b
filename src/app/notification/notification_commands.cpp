#include "app/notification/notification_commands.h"

#include <glib.h>

#include "app/notification/dedupe.h"
#include "app/notification/user_notification_delegate.h"
#include "framework/main_thread.h"
#include "framework/plugins/notification.h"

namespace vorn::invoke {

Status validate_id(const std::string& id) {
    if (id.empty() || id.size() > max_notification_id)
        return Err{"Notification id must be 1-" + std::to_string(max_notification_id) + " characters"};
    for (char c : id)
        if (!g_ascii_isalnum(c) && c != '-' && c != '_') return Err{std::string("Notification id must be alphanumeric, '-' or '_'")};
    return success();
}

Result<NotificationOutcome> send_notification(const kiln::App& app, const kiln::Window& window,
                                              const NotificationParams& params) {
    if (auto valid = validate_id(params.id); !valid) return Err{valid.error()};
    if (!notification::native_notifications_enabled()) {
        if (auto shown = kiln::show_notification(app.info(), params.title, params.body, params.icon); !shown)
            return Err{"Failed to show notification: " + shown.error()};
        return NotificationOutcome{false, false};
    }
    auto key = notification::dedupe_key(params.title, params.body);
    if (notification::dedupe().is_repeat(key, window.label(), notification::Clock::now()))
        return NotificationOutcome{false, true};
    kiln::post_to_main([app, title = params.title, body = params.body,
                        identifier = notification::native_identifier(window.label(), params.id)] {
        notification::deliver(app, title, body, identifier);
    });
    return NotificationOutcome{true, false};
}

Status close_notification(const kiln::App&, const kiln::Window& window, const std::string& id) {
    if (auto valid = validate_id(id); !valid) return valid;
    kiln::post_to_main([identifier = notification::native_identifier(window.label(), id)] {
        notification::withdraw(identifier);
    });
    return success();
}

}
