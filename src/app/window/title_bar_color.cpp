/*
 * Parses a comma-separated colour text into an opaque RGBA, checking each channel on its own.
 */
#include "app/window/title_bar_color.h"

#include <vector>

#include "util/utf8.h"

namespace vorn {

namespace {
std::string_view trim_spaces(std::string_view text) { return trim(text, is_ascii_space); }

std::optional<unsigned> channel(std::string_view text) {
    text = trim_spaces(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Rejecting as soon as the value passes 255 keeps a long run of digits from overflowing.
        if (value > 255) return std::nullopt;
    }
    return value;
}
}

std::optional<kiln::Rgba> parse_title_bar_color(std::string_view text) {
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
    // Example: " 12, 200 ,+7" gives 12,200,7 with alpha 255; "1,2" has two parts and "1,2,3," ends
    // in an empty part, so both give none.
    if (parts.size() != 3) return std::nullopt;
    return kiln::Rgba{static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]), static_cast<uint8_t>(parts[2]), 255};
}

}
