#pragma once
#include <string>
#include <string_view>

#include "util/json/numbers.h"

namespace vorn::json {

// A JSON string literal: quotes, backslashes and control characters escaped (\b \f \n \r \t, the
// rest as \u00XX), everything else, non-ASCII included, written as it is.
std::string quote(std::string_view text);

}
