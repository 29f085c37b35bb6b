// The small commands' pure parts: zoom, the colour file, notification ids, the way home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/notification/notification_commands.h"
#include "app/title_bar_color/title_bar_color.h"
#include "app/invoke/window_commands.h"
#include "app/navigation/history.h"
#include "download_test_support.h"

using namespace vorn;
using namespace vorn::invoke;

// The argument is a percentage divided by 100 and clamped to the range 0.3 to 2.0. For example 125
// gives 1.25, -40 and 0 give 0.3, and 1e308 gives 2.0.
TEST(SetZoom, FactorIsClampedTo0_3Through2) {
    const std::vector<std::pair<double, double>> cases = {
        {250, 2.0}, {10, 0.3}, {100, 1.0}, {30, 0.3}, {200, 2.0}, {125, 1.25}, {-40, 0.3}, {0, 0.3}, {1e308, 2.0},
    };
    for (const auto& [percent, factor] : cases) EXPECT_DOUBLE_EQ(zoom_factor(percent), factor) << percent;
}

TEST(TitleBarColorFile, HoldsThreeDecimalsAndNothingElse) {
    // Only red, green and blue are written. Alpha is dropped, so even a fully transparent colour
    // prints its channels.
    EXPECT_EQ(title_bar_color::text({18, 52, 86, 255}), "18,52,86");
    EXPECT_EQ(title_bar_color::text({0, 0, 0, 0}), "0,0,0");
    EXPECT_EQ(title_bar_color::text({255, 255, 255, 255}), "255,255,255");

    test::TempFolder dir;
    std::string nested = dir / "a/b";
    // remember creates the missing folders "a" and "b" before writing the file.
    ASSERT_TRUE(title_bar_color::remember(nested, {18, 52, 86, 255}));
    ASSERT_TRUE(title_bar_color::remember(nested, {1, 2, 3, 255}));  // replaces, never appends
    std::ifstream file(nested + "/title-bar-color.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(text, "1,2,3");

    dir.touch("plain-file");
    // The parent path runs through a plain file, so no folder can be made and remember returns a
    // falsy result.
    auto failed = title_bar_color::remember(dir / "plain-file/sub", {1, 2, 3, 255});
    EXPECT_FALSE(failed);
}

// 64 characters pass and 65 fail. The empty id gets the length error. "é" gets the character
// error, because only ASCII letters and digits, '-' and '_' are allowed.
TEST(NotificationIds, AreOneTo64SafeCharacters) {
    const std::string length_error = "Notification id must be 1-64 characters";
    const std::string character_error = "Notification id must be alphanumeric, '-' or '_'";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {std::string(64, 'a'), ""},
        {"a-B_9", ""},
        {std::string(65, 'a'), length_error},
        {"", length_error},
        {"a b", character_error},
        {"a.b", character_error},
        {"a|b", character_error},
        {"é", character_error},
    };
    for (const auto& [id, error] : cases) {
        auto valid = notification::validate_id(id);
        // An empty expected string means the id must validate.
        EXPECT_EQ(valid ? "" : valid.error(), error) << id;
    }
}

TEST(GoHome, StartAddressOfTheFirstWindowEntry) {
    auto config = [](std::string url_type, std::string url) {
        config::VornConfig c;
        config::WindowConfig entry;
        entry.url_type = std::move(url_type);
        entry.url = std::move(url);
        c.windows.push_back(entry);
        return c;
    };
    EXPECT_EQ(navigation::home_address(config("web", "https://example.test/start")), "https://example.test/start");
    EXPECT_EQ(navigation::home_address(config("local", "index.html")), "kiln://localhost/index.html");
    EXPECT_EQ(navigation::home_address(config("data", "https://example.test/")), std::nullopt);
    EXPECT_EQ(navigation::home_address(config("web", "not an address")), std::nullopt);
    EXPECT_EQ(navigation::home_address(config::VornConfig{}), std::nullopt);
}
