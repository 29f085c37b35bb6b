#pragma once
#include <string>

#include "util/json/record.h"

namespace vorn::notification {

// `send_notification`'s `params`.
struct NotificationParams {
    std::string id;
    std::string title;
    std::string body;
    std::string icon;
    bool silent = false;

    bool operator==(const NotificationParams&) const = default;
};

// The answer of `send_notification`.
struct NotificationOutcome {
    bool native_click = false;
    bool suppressed = false;
};

// Reads the record from a JSON object (keys exact, unknown keys skipped) or an array in field
// order, which may leave out `silent`.
const json::RecordRead<NotificationParams>& notification_params();

// {"nativeClick":...,"suppressed":...}
std::string to_json(const NotificationOutcome& outcome);

}
