/*
 * Implements the plain typed readers: each checks the Value's kind and turns a mismatch into an
 * invalid_type error. The integer readers share read_integer. It classifies the number text and
 * separates a wrong kind (a float or a non-number, giving invalid type) from the right kind
 * outside T's range (giving invalid value).
 */
#include "util/json/fields.h"

#include <limits>

#include "util/json/numbers.h"

namespace vorn::json {
namespace {

// Example with T = uint32: "4294967296" is unsigned_integer above the max, giving invalid value.
// "-1" is signed_integer, and since T is unsigned it falls to invalid value. "1.0" is floating,
// giving invalid type.
template <typename T>
Read<T> read_integer(const Value& value, Origin origin, std::string_view expected) {
    if (!value.is_number()) return Err{invalid_type(value, expected, origin)};
    Number number = classify_number(value.text);
    switch (number.form) {
    case Number::Form::floating: return Err{invalid_type(value, expected, origin)};
    case Number::Form::unsigned_integer:
        if (number.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return Err{invalid_value(value, expected, origin)};
        return static_cast<T>(number.unsigned_value);
    case Number::Form::signed_integer:
        if constexpr (std::numeric_limits<T>::is_signed) {
            // No upper bound check is needed: classify_number makes signed_integer only for
            // negative values.
            if (number.signed_value >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                return static_cast<T>(number.signed_value);
        }
        return Err{invalid_value(value, expected, origin)};
    }
    return Err{invalid_type(value, expected, origin)};
}

}

Read<bool> read_bool(const Value& value, Origin origin) {
    if (!value.is_bool()) return Err{invalid_type(value, "a boolean", origin)};
    return value.as_bool();
}

Read<std::string> read_string(const Value& value, Origin origin) {
    if (!value.is_string()) return Err{invalid_type(value, "a string", origin)};
    return value.text;
}

Read<double> read_f64(const Value& value, Origin origin) {
    if (!value.is_number()) return Err{invalid_type(value, "f64", origin)};
    Number number = classify_number(value.text);
    // Same message and place that invalid_type gives for an out-of-range number.
    if (number.out_of_range) return Err{error_at(origin, value.end, "number out of range")};
    return number.as_double();
}

Read<std::uint32_t> read_u32(const Value& value, Origin origin) {
    return read_integer<std::uint32_t>(value, origin, "u32");
}

Read<std::uint64_t> read_u64(const Value& value, Origin origin) {
    return read_integer<std::uint64_t>(value, origin, "u64");
}

Read<std::int64_t> read_i64(const Value& value, Origin origin) {
    return read_integer<std::int64_t>(value, origin, "i64");
}

// Never fails; the origin is ignored.
Read<Value> read_any(const Value& value, Origin) { return value; }

}
