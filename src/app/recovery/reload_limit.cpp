/*
 * Counts automatic reloads over a sliding minute: each query first drops times that no longer
 * count, then allows and records a reload only while fewer than max_reloads remain.
 */
#include "app/recovery/reload_limit.h"

#include <algorithm>

namespace vorn::recovery {

bool may_reload(Clock::time_point now, Clock::time_point entry) {
    auto age = std::max(now - entry, Clock::duration::zero());
    return age < reload_window;
}

bool ReloadLimit::reload_allowed() {
    const auto now = now_();
    std::erase_if(times_, [&](Clock::time_point entry) { return !may_reload(now, entry); });
    if (times_.size() >= max_reloads) return false;
    times_.push_back(now);
    return true;
}

}
