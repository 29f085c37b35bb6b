#include "util/utf8.h"

#include <cstdint>
#include <optional>

#include "util/json/utf8.h"

namespace vorn {

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the character cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

namespace {
// The character starting at `at` and its length in bytes; none for a byte that starts no valid
// character (its length then 1).
std::optional<char32_t> char_at(std::string_view text, std::size_t at, std::size_t& length) {
    std::uint32_t c = 0;
    length = json::decode_utf8(text.substr(at), c);
    if (length == 0) {
        length = 1;
        return std::nullopt;
    }
    return static_cast<char32_t>(c);
}
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool is_ascii_space(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text, bool (*drop)(char32_t)) {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last character that is kept
    bool seen = false;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        auto c = char_at(text, at, length);
        if (c && drop(*c)) continue;
        if (!seen) begin = at;
        seen = true;
        end = at + length;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

}
