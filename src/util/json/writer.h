#pragma once
#include <string>
#include <string_view>

#include "util/json/numbers.h"

namespace vorn::json {

// A JSON string literal: quotes, backslashes and control characters escaped (\b \f \n \r \t, the
// rest as \u00XX), everything else, non-ASCII included, written as it is.
std::string quote(std::string_view text);

// `json` with every character beyond ASCII written as a \u escape (a pair of them above U+FFFF)
// and every byte that starts no valid UTF-8 character as \ufffd. Only for JSON text, where such
// characters stand inside strings alone.
std::string ascii_only(std::string_view json);

}
