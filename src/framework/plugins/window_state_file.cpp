/*
 * Converts between the window state file and a map from label to SavedWindow, and merges observed
 * state into stored state. Reading uses read_state_file with a 1 MiB limit and a depth-bounded
 * parse. Every member is optional, so a wrong type or an out-of-range number leaves that one part
 * unset instead of failing the whole file. Writing creates the folder with mode 0700 and replaces
 * the file through g_file_set_contents. A file that cannot be read or parsed is renamed aside so
 * the next save does not overwrite it.
 */
#include "framework/plugins/window_state_file.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <limits>

#include "util/gobject_ptr.h"
#include "util/json/tree.h"
#include "util/log.h"
#include "util/state_file.h"

namespace vorn::kiln {

namespace {

using json = nlohmann::json;

// Far beyond what a few windows' sizes and positions take.
constexpr std::size_t kSavedWindowsLimit = 1024 * 1024;

std::optional<int> int_member(const json& object, const char* key) {
    auto it = object.find(key);
    // Fractions and strings give nullopt, so 1.5 or "800" count as absent.
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<int64_t>();
    // Values outside the int range, such as 3000000000, are dropped instead of wrapping.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<bool> bool_member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

SavedWindow read_window(const json& object) {
    SavedWindow saved;
    auto width = int_member(object, "width");
    auto height = int_member(object, "height");
    // Both sides must be present and positive. A width of 0 drops the size but keeps the position.
    if (width && height && *width > 0 && *height > 0) saved.size = WindowExtent{*width, *height};
    auto x = int_member(object, "x");
    auto y = int_member(object, "y");
    // Both coordinates must be present; negative values are kept, since monitors can sit left of
    // or above the origin.
    if (x && y) saved.position = WindowPoint{*x, *y};
    saved.maximized = bool_member(object, "maximized");
    saved.visible = bool_member(object, "visible");
    saved.decorated = bool_member(object, "decorated");
    saved.fullscreen = bool_member(object, "fullscreen");
    return saved;
}

// Unset parts are left out, so read_window reads them back as nullopt.
json write_window(const SavedWindow& saved) {
    json object = json::object();
    if (saved.size) {
        object["width"] = saved.size->width;
        object["height"] = saved.size->height;
    }
    if (saved.position) {
        object["x"] = saved.position->x;
        object["y"] = saved.position->y;
    }
    if (saved.maximized) object["maximized"] = *saved.maximized;
    if (saved.visible) object["visible"] = *saved.visible;
    if (saved.decorated) object["decorated"] = *saved.decorated;
    if (saved.fullscreen) object["fullscreen"] = *saved.fullscreen;
    return object;
}

template <typename T>
void take_if(std::optional<T>& target, const std::optional<T>& source, uint32_t flags, uint32_t flag) {
    // A part is copied only when its flag is set and the source has a value, so an unset
    // observation never erases a stored one.
    if ((flags & flag) && source) target = source;
}

}

Result<SavedWindows> read_saved_windows(const std::string& text) {
    // Bounded in depth, like every other file the program reads.
    auto document = vorn::json::parse_tree(text);
    if (!document.ok()) return Err{document.error().to_string()};
    if (!document->is_object()) return Err{std::string("not a JSON object")};
    SavedWindows windows;
    for (const auto& [label, entry] : document->items())
        if (entry.is_object()) windows[label] = read_window(entry);
    return windows;
}

SavedWindows parse_saved_windows(const std::string& text) {
    auto windows = read_saved_windows(text);
    // Any parse error gives an empty map.
    return windows.ok() ? std::move(*windows) : SavedWindows{};
}

std::string serialize_saved_windows(const SavedWindows& windows) {
    json document = json::object();
    for (const auto& [label, saved] : windows) document[label] = write_window(saved);
    // A label that is not UTF-8 is written with U+FFFD rather than thrown over.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// For example, with flags of size only, stored {800x600, maximized true} and observed {1024x768,
// maximized false} merge to {1024x768, maximized true}.
SavedWindow merge_saved_window(SavedWindow stored, const SavedWindow& observed, uint32_t flags) {
    take_if(stored.size, observed.size, flags, StateFlags::size);
    take_if(stored.position, observed.position, flags, StateFlags::position);
    take_if(stored.maximized, observed.maximized, flags, StateFlags::maximized);
    take_if(stored.visible, observed.visible, flags, StateFlags::visible);
    take_if(stored.decorated, observed.decorated, flags, StateFlags::decorations);
    take_if(stored.fullscreen, observed.fullscreen, flags, StateFlags::fullscreen);
    return stored;
}

// Merging into an empty SavedWindow keeps only the flagged parts of `saved`.
SavedWindow flagged_parts(const SavedWindow& saved, uint32_t flags) { return merge_saved_window({}, saved, flags); }

namespace {

// A file that cannot be read is moved aside rather than written over by the next save.
void keep_unreadable(const std::string& path, const std::string& reason) {
    const std::string kept = path + ".unreadable";
    // When the rename fails, only the reason is logged and the file stays where it is.
    if (g_rename(path.c_str(), kept.c_str()) == 0)
        log_line("Could not read the saved window state " + path + ": " + reason + "; it is kept as " + kept);
    else log_line("Could not read the saved window state " + path + ": " + reason);
}

}

SavedWindows load_saved_windows(const std::string& path) {
    auto text = read_state_file(path, kSavedWindowsLimit);
    // An empty result from read_state_file gives an empty map, and nothing is renamed.
    if (text.ok() && !*text) return {};
    // A read error is handled like a parse error, so that file is also moved aside.
    auto windows = text.ok() ? read_saved_windows(**text) : Result<SavedWindows>(Err{text.error()});
    if (windows.ok()) return std::move(*windows);
    keep_unreadable(path, windows.error());
    return {};
}

Status store_saved_windows(const std::string& path, const SavedWindows& windows) {
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    // The folder is created with owner-only permissions; a folder that already exists is accepted.
    if (g_mkdir_with_parents(folder.get(), 0700) != 0)
        return Err{"could not create " + std::string(folder.get()) + ": " + std::strerror(errno)};
    auto text = serialize_saved_windows(windows);
    // g_file_set_contents writes a temporary file beside the target and renames it.
    GErrorSlot error;
    if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), error.out()))
        return Err{std::string(error.message())};
    return success();
}

}
