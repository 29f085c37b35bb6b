#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::json {

// What a JSON number's text holds, classified the way the reader's integer rules need it: a plain
// integer that fits 64 bits is unsigned or (negative) signed; everything else, "-0" and integers
// beyond 64 bits included, is floating.
struct Number {
    enum class Form { unsigned_integer, signed_integer, floating };
    Form form = Form::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    bool out_of_range = false;  // a float too large for a double

    double as_double() const;
};

// `text` must be valid JSON number syntax (as the parser guarantees).
Number classify_number(std::string_view text);

// A float as it shows in messages: every digit in plain decimal notation, always with a fraction
// part ("100.0", "0.0000001", "-0.0").
std::string display_float(double value);

// A float as JSON writes it: shortest round-trip digits, a fraction part for whole numbers
// ("1440.0"), exponent form outside 1e-5 .. 1e16 ("1e16"); null for NaN and infinities.
std::string write_float(double value);

}
