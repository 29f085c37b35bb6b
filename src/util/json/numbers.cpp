/*
 * Classifies JSON number texts into the 64-bit integer or double forms the readers check, and
 * renders doubles as text for messages and output. classify_number tries an unsigned parse of the
 * digits. It falls back to floating for any fraction or exponent, anything beyond 64 bits, and
 * "-0". floating() parses with from_chars and uses leading_exponent to tell overflow from
 * underflow when a double cannot hold the value. display_float and write_float both start from
 * shortest_digits and differ in where and how they switch notation.
 */
#include "util/json/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vorn::json {
namespace {

// Decimal exponent of the leading digit, to tell overflow from underflow when a double cannot
// hold the value.
long leading_exponent(std::string_view text) {
    // Skips leading zeros, counts integer digits and leading fraction zeros, then adds the written
    // exponent. Example: "0.00012e-3" has no significant integer digits and 3 leading fraction
    // zeros, so magnitude is -4; with exponent -3 the result is -7.
    std::size_t i = text[0] == '-' ? 1 : 0;
    long integer_digits = 0, leading_fraction_zeros = 0;
    bool significant = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        significant = significant || text[i] != '0';
        if (significant) ++integer_digits;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (!significant && text[i] == '0') ++leading_fraction_zeros;
            else significant = true;
        }
    }
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        // Clamped so a very long exponent cannot overflow long; the clamp is far beyond any
        // double's range either way.
        for (; i < text.size(); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
        if (negative) exponent = -exponent;
    }
    long magnitude = integer_digits > 0 ? integer_digits - 1 : -leading_fraction_zeros - 1;
    return magnitude + exponent;
}

Number floating(std::string_view text) {
    Number number;
    number.form = Number::Form::floating;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // from_chars reports out of range for both overflow and underflow. A positive leading exponent
    // means overflow, giving signed infinity and out_of_range. Otherwise the value underflowed and
    // becomes a signed zero.
    if (error == std::errc::result_out_of_range) {
        bool negative = text[0] == '-';
        if (leading_exponent(text) > 0) {
            number.out_of_range = true;
            value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        } else {
            value = negative ? -0.0 : 0.0;
        }
    }
    number.float_value = value;
    number.out_of_range = number.out_of_range || std::isinf(value);
    return number;
}

// Shortest round-trip digits of a finite, non-zero magnitude and the decimal exponent of the first.
struct Digits {
    std::string digits;
    int exponent = 0;
};

Digits shortest_digits(double magnitude) {
    char buffer[64];
    // Scientific format without a precision gives the shortest round-trip digits. Example: 1440.0
    // prints as "1.44e+03", giving digits "144" and exponent 3.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    (void)error;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    std::size_t e = text.find('e');
    Digits out;
    for (char c : text.substr(0, e))
        if (c != '.') out.digits += c;
    std::string_view exponent = text.substr(e + 1);
    bool negative = exponent[0] == '-';
    int value = 0;
    // The exponent text always starts with a sign, which substr(1) skips.
    for (char c : exponent.substr(1)) value = value * 10 + (c - '0');
    out.exponent = negative ? -value : value;
    return out;
}

}

double Number::as_double() const {
    switch (form) {
    case Form::unsigned_integer: return static_cast<double>(unsigned_value);
    case Form::signed_integer: return static_cast<double>(signed_value);
    case Form::floating: break;
    }
    return float_value;
}

Number classify_number(std::string_view text) {
    // Any fraction or exponent makes the number floating, so "100.0" and "1e2" never count as
    // integers.
    if (text.find_first_of(".eE") != std::string_view::npos) return floating(text);
    bool negative = text[0] == '-';
    std::string_view digits = text.substr(negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)end;
    // With valid syntax this fails only on overflow, so a magnitude above 2^64-1 is kept as a
    // double.
    if (error != std::errc()) return floating(text);
    Number number;
    if (!negative) {
        number.unsigned_value = magnitude;
        return number;
    }
    // Negative magnitudes up to 2^63 fit int64. 2^63 itself is set directly because negating it as
    // int64 would overflow. Zero goes to floating so "-0" keeps its sign.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (magnitude == 0 || magnitude > kMinMagnitude) return floating(text);
    number.form = Number::Form::signed_integer;
    number.signed_value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    return number;
}

std::string display_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string sign = std::signbit(value) ? "-" : "";
    // Both zeros end here with their sign: -0.0 gives "-0.0".
    if (value == 0) return sign + "0.0";
    Digits d = shortest_digits(std::fabs(value));
    const int length = static_cast<int>(d.digits.size());
    // Example: 1e-7 has digits "1" and exponent -7, giving "0." plus six zeros plus "1", i.e.
    // "0.0000001".
    if (d.exponent < 0) return sign + "0." + std::string(-d.exponent - 1, '0') + d.digits;
    const int integer_length = d.exponent + 1;
    // Example: 100.0 has digits "1" and exponent 2, so integer_length is 3 and two zeros are
    // padded: "100.0".
    if (integer_length >= length) return sign + d.digits + std::string(integer_length - length, '0') + ".0";
    return sign + d.digits.substr(0, integer_length) + "." + d.digits.substr(integer_length);
}

std::string write_float(double value) {
    if (!std::isfinite(value)) return "null";
    std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0) return sign + "0.0";
    Digits d = shortest_digits(std::fabs(value));
    const int length = static_cast<int>(d.digits.size());
    const int kk = d.exponent + 1;  // 10^(kk-1) <= value < 10^kk
    const int k = kk - length;      // value = digits * 10^k
    // Example: 1440.0 has digits "144", kk 4 and k 1, giving "1440.0". 1e16 has kk 17 and falls
    // through to "1e16".
    if (k >= 0 && kk <= 16) return sign + d.digits + std::string(k, '0') + ".0";
    // Example: 12.5 has digits "125" and kk 2, giving "12.5".
    if (kk > 0 && kk <= 16) return sign + d.digits.substr(0, kk) + "." + d.digits.substr(kk);
    // Example: 0.00001 has kk -4 and gives "0.00001"; 0.000001 has kk -5 and becomes "1e-6".
    if (kk > -5 && kk <= 0) return sign + "0." + std::string(-kk, '0') + d.digits;
    std::string exponent = std::string("e").append(std::to_string(kk - 1));
    if (length == 1) return sign + d.digits + exponent;
    return sign + d.digits.substr(0, 1) + "." + d.digits.substr(1) + exponent;
}

}
