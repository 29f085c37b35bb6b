#pragma once
#include <cstddef>
#include <string_view>

#include "util/json/parse_error.h"
#include "util/json/value.h"
#include "util/result.h"

namespace vorn::json {

struct ParseOptions {
    // Arrays and objects may nest this many levels minus one; the next level is refused with
    // "recursion limit exceeded".
    std::size_t max_depth = 128;
};

// Reads one JSON text (RFC 8259) strictly: white space around the value only, strings fully
// unescaped and valid UTF-8 with no lone surrogates, repeated keys kept in order (see
// Value::first_repeated_member). Numbers are checked for syntax only; their range is the
// reader's concern (see util/json/fields.h).
Result<Value, ParseError> parse(std::string_view text, const ParseOptions& options = {});

// The same checks and errors as parse() without keeping the values: memory grows with the
// nesting alone, so that a huge text costs no tree.
Result<Unit, ParseError> check(std::string_view text, const ParseOptions& options = {});

}
