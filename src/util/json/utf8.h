#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
void append_utf8(std::string& out, std::uint32_t code_point);

}
