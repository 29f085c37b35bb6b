#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "util/result.h"

namespace vorn::kiln {

// Which parts of a window's state are kept and restored.
struct StateFlags {
    static constexpr uint32_t size = 1;
    static constexpr uint32_t position = 2;
    static constexpr uint32_t maximized = 4;
    static constexpr uint32_t visible = 8;
    static constexpr uint32_t decorations = 16;
    static constexpr uint32_t fullscreen = 32;
    static constexpr uint32_t all = 63;
};

struct WindowExtent {
    int width = 0;
    int height = 0;
    bool operator==(const WindowExtent&) const = default;
};
struct WindowPoint {
    int x = 0;
    int y = 0;
    bool operator==(const WindowPoint&) const = default;
};

// One window's state; a part that was never saved is absent.
struct SavedWindow {
    std::optional<WindowExtent> size;
    std::optional<WindowPoint> position;
    std::optional<bool> maximized;
    std::optional<bool> visible;
    std::optional<bool> decorated;
    std::optional<bool> fullscreen;
    bool operator==(const SavedWindow&) const = default;
};

using SavedWindows = std::map<std::string, SavedWindow>;  // by window label

// Reads the file's text: an error when it is not a JSON object within the depth limit; inside one,
// a part of the wrong type is left out rather than failing.
Result<SavedWindows> read_saved_windows(const std::string& text);
// The same, empty where the text cannot be read.
SavedWindows parse_saved_windows(const std::string& text);
std::string serialize_saved_windows(const SavedWindows& windows);

// `stored` with the flagged parts that `observed` has; the rest of `stored` is kept.
SavedWindow merge_saved_window(SavedWindow stored, const SavedWindow& observed, uint32_t flags);
// Only the flagged parts of `saved`.
SavedWindow flagged_parts(const SavedWindow& saved, uint32_t flags);

// A missing or unreadable file (also one that is not a regular file, or over 1 MiB) reads as empty;
// an unreadable one is reported and moved aside to "<path>.unreadable", never written over.
SavedWindows load_saved_windows(const std::string& path);
// Writes through a temporary file and a rename, creating the folder when missing.
Status store_saved_windows(const std::string& path, const SavedWindows& windows);

}
