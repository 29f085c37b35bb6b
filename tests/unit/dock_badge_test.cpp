// The badge commands against a recording dock tile: what each sequence of calls shows.
#include <gtest/gtest.h>

#include <limits>

#include "app/badge/dock_badge.h"
#include "platform/launcher_entry.h"

using namespace vorn;
using namespace vorn::badge;

namespace {

// Recording dock tile. badge() builds a Badge on this tile's counter whose hand-over stores each
// label instead of showing it. last() gives the latest label, or the "<nothing>" marker when none
// was handed over.
struct Tile {
    BadgeCounter counter{0};
    std::vector<BadgeLabel> shown;
    Badge badge() {
        return Badge{counter, [this](BadgeLabel label) {
                         shown.push_back(std::move(label));
                         return success();
                     }};
    }
    BadgeLabel last() const { return shown.empty() ? BadgeLabel{"<nothing>"} : shown.back(); }
};

}

// No count, or a count outside 1 to 99999, clears the badge and zeroes the counter. A count inside
// that range is shown as its decimal text and stored. The counter starts at 7 in each case, so a
// zero proves it was reset.
TEST(DockBadge, SetCountShowsOnlyCountsFromOneTo99999) {
    const std::vector<std::pair<std::optional<std::int64_t>, BadgeLabel>> cases = {
        {std::nullopt, std::nullopt},
        {0, std::nullopt},
        {-3, std::nullopt},
        {100000, std::nullopt},
        {1, "1"},
        {99999, "99999"},
        {42, "42"},
    };
    for (const auto& [count, expected] : cases) {
        Tile tile;
        tile.counter = 7;
        ASSERT_TRUE(set_dock_badge(tile.badge(), count));
        EXPECT_EQ(tile.last(), expected) << (count ? std::to_string(*count) : "none");
        EXPECT_EQ(tile.counter.load(), expected ? *count : 0);
    }
}

TEST(DockBadge, IncrementsCountFromTheStoredValue) {
    Tile tile;
    ASSERT_TRUE(clear_dock_badge(tile.badge()));
    EXPECT_EQ(tile.last(), std::nullopt);
    // From a cleared badge, three increments go 1, 2, 3, each handed over as text.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(increment_dock_badge(tile.badge()));
    EXPECT_EQ(tile.last(), "3");

    // Capped at 99999, from below and from a stored value out of range.
    tile.counter = 99999;
    ASSERT_TRUE(increment_dock_badge(tile.badge()));
    EXPECT_EQ(tile.last(), "99999");
    // A stored value at the int64 maximum still gives "99999" without wrapping. A stored value of
    // -50 is counted as if from zero, giving "1".
    tile.counter = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(increment_dock_badge(tile.badge()));
    EXPECT_EQ(tile.last(), "99999");
    tile.counter = -50;
    ASSERT_TRUE(increment_dock_badge(tile.badge()));
    EXPECT_EQ(tile.last(), "1");

    // A label resets the counter, so counting starts again from 1.
    ASSERT_TRUE(set_dock_badge(tile.badge(), 5));
    ASSERT_TRUE(set_dock_badge_label(tile.badge(), "new"));
    ASSERT_TRUE(increment_dock_badge(tile.badge()));
    EXPECT_EQ(tile.last(), "1");
}

TEST(DockBadge, LabelsAreTrimmedAndLimitedTo16Characters) {
    // Whitespace is cut from both ends but kept inside, including ideographic space, no-break
    // space, line separator and tab. The 16-character limit counts characters, not bytes.
    const std::vector<std::pair<std::optional<std::string>, BadgeLabel>> shown = {
        {"  •  ", "•"},
        {"   ", std::nullopt},
        {std::nullopt, std::nullopt},
        {"\u3000\u00a0x y\u2028\t", "x y"},
        {"abcdefghijklmnop", "abcdefghijklmnop"},
        {"一二三四五六七八九十一二三四五六", "一二三四五六七八九十一二三四五六"},  // 16 characters, 48 bytes
    };
    for (const auto& [label, expected] : shown) {
        Tile tile;
        ASSERT_TRUE(set_dock_badge_label(tile.badge(), label));
        EXPECT_EQ(tile.last(), expected);
    }

    Tile tile;
    ASSERT_TRUE(set_dock_badge(tile.badge(), 9));
    // Seventeen characters are one over the limit, so the label is refused.
    auto refused = set_dock_badge_label(tile.badge(), "abcdefghijklmnopq");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Badge label must be 16 characters or fewer");
    EXPECT_EQ(tile.last(), "9");        // the badge stays as it was
    EXPECT_EQ(tile.counter.load(), 0);  // but the counter is already reset
}

// When the hand-over fails, the command fails with that message. The counter has still moved from
// 0 to 1, so the stored count is updated before the label is handed over.
TEST(DockBadge, HandOverFailuresAreTheCommandsResult) {
    BadgeCounter counter{0};
    Badge badge{counter,
                [](BadgeLabel) -> Status { return Err{std::string("Failed to dispatch dock badge update: gone")}; }};
    EXPECT_EQ(increment_dock_badge(badge).error(), "Failed to dispatch dock badge update: gone");
    EXPECT_EQ(counter.load(), 1);
}

// The launcher entry takes a label as a count only when it is a whole number; a bullet, a mixed
// label or no label hides the count. The app URI is the identifier with ".desktop" appended.
TEST(DockBadge, LauncherEntryShowsCountsOnly) {
    using platform::LauncherCount;
    EXPECT_EQ(platform::launcher_count_for("12"), (LauncherCount{12, true}));
    EXPECT_EQ(platform::launcher_count_for("99999"), (LauncherCount{99999, true}));
    EXPECT_EQ(platform::launcher_count_for(std::nullopt), (LauncherCount{0, false}));
    EXPECT_EQ(platform::launcher_count_for("•"), (LauncherCount{0, false}));
    EXPECT_EQ(platform::launcher_count_for("1a"), (LauncherCount{0, false}));
    EXPECT_EQ(platform::launcher_app_uri("org.lystrand.vorn"), "application://org.lystrand.vorn.desktop");
}
