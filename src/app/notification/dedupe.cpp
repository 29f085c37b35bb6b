/*
 * Holds the process-wide list of recent messages used to suppress notifications, guarded by a
 * mutex so any thread may check it.
 */
#include "app/notification/dedupe.h"

#include <algorithm>

namespace vorn::notification {

std::string dedupe_key(const std::string& title, const std::string& body) { return title + '\x1F' + body; }

bool Dedupe::is_repeat(const std::string& key, const std::string& label, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Expiry runs first, so an entry exactly one second old is erased and no longer suppresses a
    // repeat.
    std::erase_if(entries_, [now](const DedupeEntry& entry) { return now - entry.at >= std::chrono::seconds(1); });
    bool repeat = std::any_of(entries_.begin(), entries_.end(), [&](const DedupeEntry& entry) {
        return entry.key == key && entry.label != label;
    });
    if (repeat) return true;
    if (entries_.size() >= max_dedupe_entries) entries_.pop_front();
    entries_.push_back({key, label, now});
    return false;
}

Dedupe& dedupe() {
    static Dedupe list;
    return list;
}

}
