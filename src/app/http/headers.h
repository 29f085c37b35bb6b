#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::http {

// Header name and value pairs in the order they are sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A value an HTTP header may carry: no control character other than tab.
bool is_valid_header_value(std::string_view value);

}
