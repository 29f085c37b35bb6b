/*
 * Reads send_notification's parameters from JSON with one reader built on first use, and writes
 * its outcome back as a fixed two-key JSON object.
 */
#include "app/notification/notification_params.h"

#include "util/json/errors.h"

namespace vorn::notification {

const json::RecordRead<NotificationParams>& notification_params() {
    using R = NotificationParams;
    // A static, so the field list is built once and shared by every caller; silent may be missing
    // and then takes its default.
    static const json::RecordRead<R> reader = json::RecordReader<R>(
        "NotificationParams", {
                                  json::required("id", &R::id, json::read_string),
                                  json::required("title", &R::title, json::read_string),
                                  json::required("body", &R::body, json::read_string),
                                  json::required("icon", &R::icon, json::read_string),
                                  json::with_default("silent", &R::silent, json::read_bool),
                              });
    return reader;
}

std::string to_json(const NotificationOutcome& outcome) {
    // Plain literals with no spaces, e.g. {"nativeClick":true,"suppressed":false}.
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return std::string("{\"nativeClick\":") + flag(outcome.native_click) + ",\"suppressed\":" +
           flag(outcome.suppressed) + "}";
}

}
