#pragma once
#include <functional>
#include <optional>
#include <string>

#include "app/download/download_task.h"
#include "util/json/record.h"

namespace vorn::invoke {

// `download_file`'s `params`; the download task's own argument type.
using DownloadFileParams = download::DownloadFileArgs;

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

template <typename Record>
using RecordRead = std::function<json::Read<Record>(const json::Value&, json::Origin)>;

// Readers of the two records from a JSON object (keys exact, unknown keys skipped) or an array
// in field order. The array form of DownloadFileParams needs all five elements, nulls allowed;
// that of NotificationParams may leave out `silent`.
const RecordRead<DownloadFileParams>& download_file_params();
const RecordRead<NotificationParams>& notification_params();

// {"nativeClick":...,"suppressed":...}
std::string to_json(const NotificationOutcome& outcome);

}
