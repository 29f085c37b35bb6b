#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "util/json/parse_error.h"
#include "util/json/reader.h"
#include "util/result.h"

namespace vorn::json {

// Nesting allowed in JSON that others wrote (extension files and messages): deeper than any real
// document needs, shallow enough that copying or writing the tree, which recurses, stays far from
// the end of the stack.
inline constexpr std::size_t kTreeMaxDepth = 256;

// Reads one JSON text strictly (RFC 8259, no comments, no trailing commas) into a tree of the
// JSON library, refusing it as soon as arrays and objects nest `max_depth` levels (see
// ParseOptions), before any deeper value is built. Repeated keys keep the last value. Failures
// carry the same message and place as parse() gives.
Result<nlohmann::json, ParseError> parse_tree(std::string_view text,
                                              const ParseOptions& options = ParseOptions{kTreeMaxDepth});

}
