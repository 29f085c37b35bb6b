#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// The longest start of the UTF-8 `text` that fits in `max_bytes` without splitting a character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// " ", tab, line feed, carriage return, form feed and vertical tab.
bool is_ascii_space(char32_t c);

// `text` without the characters at either end for which `drop` holds. The text is read as UTF-8;
// a byte that starts no valid character is kept.
std::string_view trim(std::string_view text, bool (*drop)(char32_t) = is_unicode_white_space);

}
