// Automatic reloads after the web process died: at most two in any minute.
#include <gtest/gtest.h>

#include "app/recovery/web_process_recovery.h"

using namespace vorn::recovery;
using namespace std::chrono_literals;

namespace {

struct FakeClock {
    Clock::time_point now = Clock::time_point(1000s);
    ReloadLimit limit() {
        return ReloadLimit([this] { return now; });
    }
};

// Whether a termination at each time (seconds from the start) is reloaded.
std::vector<bool> terminations(const std::vector<int>& at_seconds) {
    FakeClock clock;
    auto start = clock.now;
    auto limit = clock.limit();
    std::vector<bool> reloaded;
    for (int second : at_seconds) {
        clock.now = start + std::chrono::seconds(second);
        reloaded.push_back(limit.reload_allowed());
    }
    return reloaded;
}

}

TEST(ReloadLimit, AllowsTwoReloadsInAnyMinute) {
    const std::vector<std::pair<std::vector<int>, std::vector<bool>>> cases = {
        {{0, 10, 20}, {true, true, false}},
        {{0, 30, 60}, {true, true, true}},  // the entry from 0 s has left at 60 s
        {{0, 30, 59}, {true, true, false}},
        {{0, 1, 2, 3, 60, 61}, {true, true, false, false, true, true}},
        // Refusals are not counted: they do not extend the wait.
        {{0, 0, 50, 55, 59, 60, 89, 90}, {true, true, false, false, false, true, true, false}},
    };
    for (const auto& [times, expected] : cases) EXPECT_EQ(terminations(times), expected);
}

TEST(ReloadLimit, KeepsEntriesYoungerThanAMinute) {
    auto t = Clock::time_point(500s);
    EXPECT_TRUE(may_reload(t, t));
    EXPECT_TRUE(may_reload(t + 59999ms, t));
    EXPECT_FALSE(may_reload(t + 60s, t));
    EXPECT_TRUE(may_reload(t - 5s, t));  // a clock that went back counts as no time at all
}
