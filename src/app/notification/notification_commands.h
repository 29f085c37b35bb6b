#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "framework/app.h"
#include "framework/window.h"
#include "util/json/record.h"
#include "util/result.h"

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

// The same message raised by several windows at once is shown once: a window's repeat of what
// another window raised within the last second is suppressed.
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t max_dedupe_entries = 64;

struct DedupeEntry {
    std::string key;    // title, U+001F, body
    std::string label;  // the window that raised it
    Clock::time_point at;
};

// "title\x1Fbody"
std::string dedupe_key(const std::string& title, const std::string& body);

class Dedupe {
public:
    // True when another window raised the same key less than a second before `now`; nothing is
    // recorded then. Otherwise the message is recorded (the oldest entry gives way at 64) and
    // false is answered. A repeat from the same window is recorded again, never suppressed.
    bool is_repeat(const std::string& key, const std::string& label, Clock::time_point now);

private:
    std::mutex mutex_;
    std::deque<DedupeEntry> entries_;
};

// The process's list.
Dedupe& dedupe();

inline constexpr std::size_t max_notification_id = 64;

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
Status validate_id(const std::string& id);

using OutcomeDone = std::function<void(Result<NotificationOutcome>)>;

// With native notifications: suppresses another window's repeat of the last second, else posts
// to the desktop's centre, which reports clicks. Without: shows it through the notification
// plugin, which cannot. The page's icon goes with it when it loads (see notification_icon.h),
// else the program's own. `done` runs on the main thread once the server has taken it, or with
// "Failed to show notification: {}". Main thread.
void send_notification(const kiln::App& app, const kiln::Window& window, const std::string& page_origin,
                       const NotificationParams& params, OutcomeDone done);

// Withdraws the window's notification `id` on the main thread; nothing there is no failure.
Status close_notification(const kiln::App& app, const kiln::Window& window, const std::string& id);

}
