/*
 * Decodes, checks and encodes UTF-8 one character at a time. decode_utf8 picks the length from the
 * lead byte and narrows the allowed range of the second byte, which shuts out overlong forms,
 * surrogates and values above U+10FFFF. is_valid_utf8 walks a text with it, and append_utf8 writes
 * a code point as one to four bytes.
 */
#include "util/json/utf8.h"

namespace vorn::json {

std::size_t decode_utf8(std::string_view text, std::uint32_t& code_point) {
    if (text.empty()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char lead = p[0];
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only write values below 0x80, so a lead such
    // as 0xC1 falls through to the refusal.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // For example E0 80 80 fails here, since below 0xA0 it would be an overlong form of a value
    // under 0x800.
    if (text.size() < length || p[1] < low || p[1] > high) return 0;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For C3 A9: 0xC3 & 0x1F is 3,
    // then (3 << 6) | 0x29 gives 0xE9.
    std::uint32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        // Every later byte must look like 10xxxxxx, and only its low six bits are kept.
        if ((p[k] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[k] & 0x3F);
    }
    code_point = value;
    return length;
}

bool is_valid_utf8(std::string_view text) {
    std::uint32_t code_point = 0;
    while (!text.empty()) {
        std::size_t length = decode_utf8(text, code_point);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// For example 0xE9 is below 0x800, so it is written as C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}
