#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "util/json/parse_error.h"
#include "util/json/value.h"

namespace vorn::json {

// Where a value being read came from.
// - text: read straight from a JSON text; errors carry the place, a record key given twice is an
//   error, and elements past a record's fields are "trailing characters".
// - tree: read from a value that was parsed earlier and handed over as a tree (command arguments);
//   errors carry no place, the last of repeated keys counts, and elements past a record's fields
//   are "invalid length N, expected fewer elements in array".
enum class Origin { text, tree };

// How a value shows in an invalid-type message: "null", "boolean `true`", "integer `5`",
// "integer `-1`", "floating point `100.0`", "string \"x\"", "sequence", "map".
std::string unexpected(const Value& value);

// `message` at `where` for text; without a place for a tree.
ParseError error_at(Origin origin, const Position& where, std::string message);

// "invalid type: <unexpected>, expected <expected>", placed after a scalar or before an array or
// object. A number too large for a double gives "number out of range" instead.
ParseError invalid_type(const Value& value, std::string_view expected, Origin origin);
// "invalid value: <unexpected>, expected <expected>", placed after the value.
ParseError invalid_value(const Value& value, std::string_view expected, Origin origin);
// "invalid length <length>, expected <expected>".
ParseError invalid_length(std::size_t length, std::string_view expected, const Position& where, Origin origin);
// "missing field `<key>`" and "duplicate field `<key>`".
ParseError missing_field(std::string_view key, const Position& where, Origin origin);
ParseError duplicate_field(std::string_view key, const Position& where, Origin origin);

}
