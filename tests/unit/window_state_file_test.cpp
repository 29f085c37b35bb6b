// The window-state file: what is kept for which flags, and how damaged files read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/plugins/window_state_file.h"
#include "temp_folder.h"

namespace vorn::kiln {
namespace {

SavedWindow everything() {
    SavedWindow saved;
    saved.size = WindowExtent{800, 600};
    saved.position = WindowPoint{-20, 40};
    saved.maximized = true;
    saved.visible = false;
    saved.decorated = false;
    saved.fullscreen = true;
    return saved;
}

TEST(WindowStateFile, EachFlagKeepsItsOwnPart) {
    const auto all = everything();
    SavedWindow size_only;
    size_only.size = all.size;
    EXPECT_EQ(flagged_parts(all, StateFlags::size), size_only);

    SavedWindow fullscreen_only;
    fullscreen_only.fullscreen = true;
    EXPECT_EQ(flagged_parts(all, StateFlags::fullscreen), fullscreen_only);

    // The start-up set: size, position, maximized and decorations, not visibility or fullscreen.
    auto startup = flagged_parts(all, 23);
    EXPECT_EQ(startup.size, all.size);
    EXPECT_EQ(startup.position, all.position);
    EXPECT_EQ(startup.maximized, true);
    EXPECT_EQ(startup.decorated, false);
    EXPECT_FALSE(startup.visible.has_value());
    EXPECT_FALSE(startup.fullscreen.has_value());

    EXPECT_EQ(flagged_parts(all, StateFlags::all), all);
    EXPECT_EQ(flagged_parts(all, 0), SavedWindow{});
}

TEST(WindowStateFile, MergeKeepsUnflaggedAndUnobservedParts) {
    auto stored = everything();
    SavedWindow observed;
    observed.maximized = false;
    observed.visible = true;
    observed.decorated = true;
    observed.fullscreen = false;  // no size or position: the window was maximized or hidden
    auto merged = merge_saved_window(stored, observed, 31);
    EXPECT_EQ(merged.size, stored.size);
    EXPECT_EQ(merged.position, stored.position);
    EXPECT_EQ(merged.maximized, false);
    EXPECT_EQ(merged.visible, true);
    EXPECT_EQ(merged.decorated, true);
    EXPECT_EQ(merged.fullscreen, true);  // not flagged in 31
}

TEST(WindowStateFile, WritesAndReadsBack) {
    SavedWindows windows{{"vorn", everything()}, {"vorn-2", flagged_parts(everything(), StateFlags::size)}};
    EXPECT_EQ(parse_saved_windows(serialize_saved_windows(windows)), windows);
}

TEST(WindowStateFile, DamagedTextReadsAsWhatCanBeTrusted) {
    EXPECT_TRUE(parse_saved_windows("").empty());
    EXPECT_TRUE(parse_saved_windows("{\"vorn\": {\"width\": 3").empty());
    EXPECT_TRUE(parse_saved_windows("[1, 2]").empty());
    // Good windows beside what is refused as a whole: a trailing NUL, nesting beyond the bound.
    const std::string good = R"({"vorn": {"width": 640, "height": 480})";
    EXPECT_EQ(parse_saved_windows(good + "}").size(), 1u);
    EXPECT_TRUE(parse_saved_windows(good + "}" + std::string(1, '\0')).empty());
    EXPECT_TRUE(
        parse_saved_windows(good + R"(, "deep": )" + std::string(300, '[') + std::string(300, ']') + "}").empty());

    auto windows = parse_saved_windows(R"({
        "a": 5,
        "b": {"width": 640, "height": "480", "x": 1, "y": 2, "maximized": "yes", "visible": true},
        "c": {"width": 0, "height": 480, "x": 99999999999, "y": 3, "fullscreen": true},
        "d": {"width": 640.5, "height": 480}
    })");
    EXPECT_EQ(windows.count("a"), 0u);
    const auto& b = windows.at("b");
    EXPECT_FALSE(b.size.has_value());  // half a size is no size
    EXPECT_EQ(b.position, (WindowPoint{1, 2}));
    EXPECT_FALSE(b.maximized.has_value());
    EXPECT_EQ(b.visible, true);
    const auto& c = windows.at("c");
    EXPECT_FALSE(c.size.has_value());
    EXPECT_FALSE(c.position.has_value());
    EXPECT_EQ(c.fullscreen, true);
    EXPECT_EQ(windows.at("d"), SavedWindow{});
}

TEST(WindowStateFile, StoresIntoAFolderItCreates) {
    test::TempFolder base("vorn-window-state");
    auto path = base / "nested" / "app" / ".window-state.json";
    EXPECT_TRUE(load_saved_windows(path.string()).empty());
    SavedWindows windows{{"vorn", everything()}};
    ASSERT_TRUE(store_saved_windows(path.string(), windows).ok());
    EXPECT_EQ(load_saved_windows(path.string()), windows);
}

// A damaged file is reported and kept beside, never written over by the next save.
TEST(WindowStateFile, AnUnreadableFileIsKeptAside) {
    test::TempFolder base("vorn-window-state");
    auto path = base / ".window-state.json";
    const std::string damaged = "{\"vorn\": {\"width\": 3";
    {
        std::ofstream out(path, std::ios::binary);
        out << damaged;
    }
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(load_saved_windows(path.string()).empty());
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Vorn] Could not read the saved window state " + path.string()), std::string::npos) << log;
    SavedWindows windows{{"vorn", everything()}};
    ASSERT_TRUE(store_saved_windows(path.string(), windows).ok());
    std::ifstream kept(path.string() + ".unreadable", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), damaged);
    EXPECT_EQ(load_saved_windows(path.string()), windows);
}

}
}
