#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// The longest start of the UTF-8 `text` that fits in `max_bytes` without splitting a character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

}
