// Suppression of one message raised by several windows at once, and the native identifiers.
#include <gtest/gtest.h>

#include "app/notification/notification_commands.h"
#include "app/notification/native_delivery.h"

namespace vorn::notification {
namespace {

using namespace std::chrono_literals;

TEST(NotificationDedupe, AnotherWindowsRepeatWithinOneSecondIsSuppressed) {
    Dedupe list;
    auto start = Clock::now();
    auto key = dedupe_key("Title", "Body");
    EXPECT_EQ(key, std::string("Title\x1F"
                               "Body"));
    EXPECT_FALSE(list.is_repeat(key, "vorn", start));
    EXPECT_TRUE(list.is_repeat(key, "vorn-1", start + 999ms));
    // The suppressed repeat added nothing: the main window's entry ages out on its own time.
    EXPECT_FALSE(list.is_repeat(key, "vorn-1", start + 1000ms));
    // The same window again is never a repeat, and both of its entries now count.
    EXPECT_FALSE(list.is_repeat(key, "vorn-1", start + 1100ms));
    EXPECT_TRUE(list.is_repeat(key, "vorn", start + 1500ms));
    EXPECT_FALSE(list.is_repeat(key, "vorn", start + 2100ms));
}

TEST(NotificationDedupe, KeysJoinTitleAndBodyApart) {
    Dedupe list;
    auto now = Clock::now();
    EXPECT_FALSE(list.is_repeat(dedupe_key("ab", "c"), "vorn", now));
    EXPECT_FALSE(list.is_repeat(dedupe_key("a", "bc"), "vorn-1", now));
    EXPECT_FALSE(list.is_repeat(dedupe_key("ab", "c "), "vorn-1", now));
}

TEST(NotificationDedupe, TheSixtyFifthMessagePushesTheOldestOut) {
    Dedupe list;
    auto now = Clock::now();
    for (int i = 0; i < 64; ++i) EXPECT_FALSE(list.is_repeat(dedupe_key("m", std::to_string(i)), "vorn", now));
    EXPECT_TRUE(list.is_repeat(dedupe_key("m", "0"), "vorn-1", now));
    EXPECT_FALSE(list.is_repeat(dedupe_key("m", "64"), "vorn", now));
    // Recording it in turn pushed out "1"; "2" is still there.
    EXPECT_FALSE(list.is_repeat(dedupe_key("m", "0"), "vorn-1", now));
    EXPECT_FALSE(list.is_repeat(dedupe_key("m", "1"), "vorn-1", now));
    EXPECT_TRUE(list.is_repeat(dedupe_key("m", "3"), "vorn-1", now));
}

TEST(NotificationIdentifier, SplitsAtTheLastBar) {
    EXPECT_EQ(native_identifier("vorn-2", "vorn-1-abc"), "vorn-2|vorn-1-abc");
    using Parts = std::optional<std::pair<std::string, std::string>>;
    const std::pair<std::string, Parts> cases[] = {
        {"vorn|n-1", Parts{{"vorn", "n-1"}}},
        {"odd|label|n-1", Parts{{"odd|label", "n-1"}}},
        {"vorn|", Parts{{"vorn", ""}}},
        {"no-bar", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [identifier, parts] : cases) EXPECT_EQ(split_identifier(identifier), parts) << identifier;
}

}
}
