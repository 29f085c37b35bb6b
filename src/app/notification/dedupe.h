#pragma once
#include <chrono>
#include <deque>
#include <mutex>
#include <string>

// The same message raised by several windows at once is shown once: a window's repeat of what
// another window raised within the last second is suppressed.
namespace vorn::notification {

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

}
