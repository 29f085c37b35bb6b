/*
 * Parses, formats and stores a title bar colour as decimal "red,green,blue" text, and paints a
 * window's bar. set_title_bar_color paints first and, for the main window only, hands the colour
 * to write_later, which later calls remember off the main loop; remembered reads the file back
 * through parse at the next start.
 */
#include "app/title_bar_color/title_bar_color.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/common/window_labels.h"
#include "app/title_bar_color/color_file.h"
#include "util/gobject_ptr.h"
#include "util/log.h"
#include "util/state_file.h"
#include "util/utf8.h"

namespace vorn::title_bar_color {

namespace {

// "255, 255, 255" with generous spaces fits many times over; a longer file is not ours.
constexpr std::size_t kFileLimit = 256;

std::string_view trim_spaces(std::string_view text) { return trim(text, is_ascii_space); }

// Digits only, after trimming and an optional '+'; the value is checked after each digit, so
// "0256" fails at its fourth digit and a long digit string cannot overflow.
std::optional<unsigned> channel(std::string_view text) {
    text = trim_spaces(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) return std::nullopt;
    }
    return value;
}

}

// Splits at each comma; an empty part fails in channel, so "1,,3" and "1,2,3," give none, and
// anything but exactly three parts gives none too.
std::optional<kiln::Rgba> parse(std::string_view text) {
    text = trim_spaces(text);
    std::vector<unsigned> parts;
    for (;;) {
        auto comma = text.find(',');
        auto value = channel(text.substr(0, comma));
        if (!value) return std::nullopt;
        parts.push_back(*value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    // Alpha is always 255: the file holds no alpha.
    return kiln::Rgba{static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]), static_cast<uint8_t>(parts[2]),
                      255};
}

std::string text(const kiln::Rgba& color) {
    return std::to_string(color.red) + "," + std::to_string(color.green) + "," + std::to_string(color.blue);
}

Status remember(const std::string& data_dir, const kiln::Rgba& color) {
    // Creating the folder first lets the very first save succeed before anything else has made the
    // data folder.
    if (g_mkdir_with_parents(data_dir.c_str(), 0755) != 0)
        return Err{"cannot create " + data_dir + ": " + std::strerror(errno)};
    GCharPtr path(g_build_filename(data_dir.c_str(), kFileName, nullptr));
    std::string contents = text(color);
    GErrorSlot error;
    // g_file_set_contents writes a temporary file and renames it over the old one, so a reader
    // never sees half a colour.
    if (!g_file_set_contents(path.get(), contents.c_str(), static_cast<gssize>(contents.size()), error.out()))
        return Err{std::string(error.message())};
    return success();
}

std::optional<kiln::Rgba> remembered(const kiln::App& app) {
    auto folder = app.app_data_dir();
    if (!folder) return std::nullopt;
    GCharPtr path(g_build_filename(folder->c_str(), kFileName, nullptr));
    auto contents = read_state_file(path.get(), kFileLimit);
    // A read error and an absent file both give none, like a malformed one.
    if (!contents.ok() || !*contents) return std::nullopt;
    return parse(**contents);
}

Status set_title_bar_color(const kiln::Window& window, kiln::Rgba color) {
    // Alpha is forced opaque whatever the caller sent; a missing data folder is only logged, and
    // the call still succeeds since the bar is already painted.
    color.alpha = 255;
    auto painted = window.set_title_bar_color(color);
    if (!painted) return Err{"Failed to set the title bar color: " + painted.error()};
    if (window.label() != common::window_label::main) return success();
    auto app = window.app();
    auto data_dir = app.app_data_dir();
    if (!data_dir) log_line("Could not remember the title bar color: " + data_dir.error());
    else write_later(app, *data_dir, color);
    return success();
}

}
