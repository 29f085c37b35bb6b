/*
 * Builds the ParseError messages that typed readers return when a value has the wrong kind, an
 * unaccepted value, the wrong length, or a missing or repeated field. Each builder composes its
 * text and hands it to error_at, which drops the place for values that came from a tree.
 * unexpected() describes the offending value: numbers through classify_number and display_float,
 * and strings through debug_quoted. debug_quoted walks the text one UTF-8 sequence at a time with
 * decode_at and escapes control and hidden characters, so they show in the message.
 */
#include "util/json/errors.h"

#include <cstdio>

#include "util/json/numbers.h"

namespace vorn::json {
namespace {

// Decodes the UTF-8 sequence that starts at i and moves i past it. The length comes from the lead
// byte alone, so the text is expected to be valid UTF-8, as parser-accepted strings are. Example:
// bytes C3 A9 give length 2, then cp = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
std::uint32_t decode_at(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // 0x7F >> length keeps the payload bits of the lead byte: 5 for a two-byte lead, 4 for three
    // and 3 for four.
    std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    // Continuation bytes are read only while inside the text.
    for (int k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
    i += length;
    return cp;
}

// Characters that the debug form of a text writes as escapes: controls, and the invisible or
// combining ones that would otherwise hide in a message.
bool needs_unicode_escape(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || (cp >= 0x300 && cp < 0x370) ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
           cp == 0xFEFF;
}

// The text in double quotes with escapes, as messages show texts.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        std::uint32_t cp = decode_at(text, i);
        switch (cp) {
        case 0: out += "\\0"; continue;
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        default: break;
        }
        if (needs_unicode_escape(cp)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
            out += buffer;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out + "\"";
}

// Integers show their source text as written, so "-1" stays "-1". Floats are re-rendered with
// display_float, so "1e2" shows as floating point `100.0`.
std::string unexpected_number(const Number& number, std::string_view text) {
    switch (number.form) {
    case Number::Form::unsigned_integer:
    case Number::Form::signed_integer: return "integer `" + std::string(text) + "`";
    case Number::Form::floating: break;
    }
    return "floating point `" + display_float(number.float_value) + "`";
}

}

// Numbers are classified again from their stored text. Booleans reuse the text "true" or "false"
// that the parser stored.
std::string unexpected(const Value& value) {
    switch (value.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean `" + value.text + "`";
    case Kind::number: return unexpected_number(classify_number(value.text), value.text);
    case Kind::string: return "string " + debug_quoted(value.text);
    case Kind::array: return "sequence";
    case Kind::object: return "map";
    }
    // Reached only when kind holds a value outside the listed enumerators.
    return "value";
}

ParseError error_at(Origin origin, const Position& where, std::string message) {
    if (origin == Origin::tree) return ParseError{std::move(message)};
    return ParseError{std::move(message), where.line, where.column};
}

ParseError invalid_type(const Value& value, std::string_view expected, Origin origin) {
    // Scalars are reported after they were read, arrays and objects before their first byte.
    bool scalar = value.kind != Kind::array && value.kind != Kind::object;
    const Position& where = scalar ? value.end : value.start;
    // A float too large for a double is reported as such rather than as a type mismatch. Example:
    // 1e400 read as u32 gives "number out of range".
    if (value.is_number() && classify_number(value.text).out_of_range)
        return error_at(origin, where, "number out of range");
    return error_at(origin, where, "invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

ParseError invalid_value(const Value& value, std::string_view expected, Origin origin) {
    // Always placed after the value, arrays and objects included, unlike invalid_type.
    return error_at(origin, value.end, "invalid value: " + unexpected(value) + ", expected " + std::string(expected));
}

ParseError invalid_length(std::size_t length, std::string_view expected, const Position& where, Origin origin) {
    return error_at(origin, where, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

ParseError missing_field(std::string_view key, const Position& where, Origin origin) {
    return error_at(origin, where, "missing field `" + std::string(key) + "`");
}

ParseError duplicate_field(std::string_view key, const Position& where, Origin origin) {
    return error_at(origin, where, "duplicate field `" + std::string(key) + "`");
}

}
