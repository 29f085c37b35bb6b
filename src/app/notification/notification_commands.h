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

// Without the desktop's notification centre: checks the id and answers that the page gets no
// click-back and nothing was suppressed.
Result<NotificationOutcome> send_notification(const kiln::App& app, const kiln::Window& window,
                                              const NotificationParams& params);

// Checks the id; with no centre there is nothing to withdraw.
Status close_notification(const kiln::App& app, const kiln::Window& window, const std::string& id);

}
