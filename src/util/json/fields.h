#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json/errors.h"
#include "util/json/parse_error.h"
#include "util/json/value.h"
#include "util/result.h"

// Typed readers for single values. A reader is any callable `Read<T>(const Value&, Origin)`;
// these are the plain ones, and `optional` and `list` build readers from readers.
namespace vorn::json {

template <typename T>
using Read = Result<T, ParseError>;

Read<bool> read_bool(const Value& value, Origin origin = Origin::text);           // "a boolean"
Read<std::string> read_string(const Value& value, Origin origin = Origin::text);  // "a string"
// Any JSON number; integers included ("f64").
Read<double> read_f64(const Value& value, Origin origin = Origin::text);
// Integers only: "100.0" and "1e2" are floats and refused, "-1" is out of range for unsigned.
Read<std::uint32_t> read_u32(const Value& value, Origin origin = Origin::text);  // "u32"
Read<std::uint64_t> read_u64(const Value& value, Origin origin = Origin::text);  // "u64"
Read<std::int64_t> read_i64(const Value& value, Origin origin = Origin::text);   // "i64"
// Any value, kept as it is.
Read<Value> read_any(const Value& value, Origin origin = Origin::text);

// null gives an absent value; anything else is read with `reader`.
template <typename Reader>
auto optional(Reader reader) {
    return [reader](const Value& value, Origin origin) {
        using T = std::decay_t<decltype(reader(value, origin).value())>;
        using Out = Read<std::optional<T>>;
        if (value.is_null()) return Out(std::optional<T>{});
        auto inner = reader(value, origin);
        if (!inner) return Out(Err{inner.error()});
        return Out(std::optional<T>(std::move(inner).value()));
    };
}

// A JSON array whose elements are each read with `reader` ("a sequence").
template <typename Reader>
auto list(Reader reader) {
    return [reader](const Value& value, Origin origin) {
        using T = std::decay_t<decltype(reader(value, origin).value())>;
        using Out = Read<std::vector<T>>;
        if (!value.is_array()) return Out(Err{invalid_type(value, "a sequence", origin)});
        std::vector<T> out;
        out.reserve(value.items.size());
        for (const Value& item : value.items) {
            auto element = reader(item, origin);
            if (!element) return Out(Err{element.error()});
            out.push_back(std::move(element).value());
        }
        return Out(std::move(out));
    };
}

}
