#include "app/notification/notification_commands.h"

#include <glib.h>

namespace vorn::invoke {

Status validate_id(const std::string& id) {
    if (id.empty() || id.size() > max_notification_id)
        return Err{"Notification id must be 1-" + std::to_string(max_notification_id) + " characters"};
    for (char c : id)
        if (!g_ascii_isalnum(c) && c != '-' && c != '_') return Err{std::string("Notification id must be alphanumeric, '-' or '_'")};
    return success();
}

Result<NotificationOutcome> send_notification(const kiln::App&, const kiln::Window&, const NotificationParams& params) {
    if (auto valid = validate_id(params.id); !valid) return Err{valid.error()};
    return NotificationOutcome{false, false};
}

Status close_notification(const kiln::App&, const kiln::Window&, const std::string& id) {
    return validate_id(id);
}

}
