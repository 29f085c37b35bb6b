#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// The strict UTF-8 character at the start of `text`: its length in bytes with `code_point` set, or
// 0 when none starts there.
std::size_t decode_utf8(std::string_view text, std::uint32_t& code_point);
void append_utf8(std::string& out, std::uint32_t code_point);

}
