#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

#include "framework/window.h"

namespace vorn::recovery {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t max_reloads = 2;
inline constexpr Clock::duration reload_window = std::chrono::seconds(60);

// Whether an automatic reload at `entry` still counts at `now`: while it is younger than a
// minute. A time from the entry to now below zero counts as zero.
bool may_reload(Clock::time_point now, Clock::time_point entry);

// The automatic reloads of the last minute, shared by every web view of the application, so that
// a page that kills its content process on every load cannot keep the application reloading.
class ReloadLimit {
public:
    using Now = std::function<Clock::time_point()>;
    explicit ReloadLimit(Now now = [] { return Clock::now(); }) : now_(std::move(now)) {}

    // True when a reload may happen now, and then it is counted; a refusal is not counted.
    bool reload_allowed();

private:
    Now now_;
    std::deque<Clock::time_point> times_;  // oldest first
};

// The web-content-terminated hook: reloads the window's page unless two automatic reloads
// already happened in the last minute (counted for the whole application). Main thread.
void on_web_process_terminated(kiln::Window window, WebKitWebProcessTerminationReason reason);

// The same with a limit of the caller's.
void recover_web_process(ReloadLimit& limit, const kiln::Window& window);

}
