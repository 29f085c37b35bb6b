/*
 * Converts between bytes and base64 text in the standard and URL-safe alphabets. One encoder
 * writes either alphabet, padded or not. One decoder reads unpadded text through a reverse lookup
 * table, and the public decoders first deal with the padding their format allows.
 */
#include "util/base64.h"

#include <array>

namespace vorn {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(ByteView data, std::string_view alphabet, bool pad) {
    std::string out;
    // Room for padded output: 2 bytes need (2 + 2) / 3 * 4 = 4 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each 3 bytes become a 24-bit number, split into four 6-bit indices.
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(n >> shift) & 63]);
    }
    std::size_t rest = data.size() - i;
    if (rest == 0) return out;
    // The 1 or 2 leftover bytes are zero-extended: "Ma" (4D 61) gives indices 19, 22 and 4,
    // written "TWE" and then "=".
    std::uint32_t n = data[i] << 16;
    if (rest == 2) n |= data[i + 1] << 8;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
    return out;
}

std::array<int, 256> reverse_table(std::string_view alphabet) {
    std::array<int, 256> table{};
    // Characters outside the alphabet map to -1, which the decoder rejects.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}

// Decodes text without any padding characters.
std::optional<Bytes> decode_unpadded(std::string_view text, std::string_view alphabet) {
    static const auto standard = reverse_table(kStandard);
    static const auto url_safe = reverse_table(kUrlSafe);
    const auto& table = alphabet == kStandard ? standard : url_safe;
    // One character carries only 6 bits, less than a byte, so a length of 1 mod 4 cannot be valid.
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = table[static_cast<unsigned char>(c)];
        if (value < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // Once 8 bits are gathered, the top byte is emitted and only the leftover bits are kept,
        // so the buffer never holds more than 12 bits.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    // "TWE" decodes to 4D 61 and leaves the buffer at 0; "TWF" leaves one set bit and fails.
    if (buffer != 0) return std::nullopt;  // bits past the data must be zero
    return out;
}

}

std::string encode_base64(ByteView data) { return encode(data, kStandard, true); }

std::optional<Bytes> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string_view body = text.substr(0, text.size() - padding);
    // The remainder of the body decides how much padding is canonical.
    std::size_t expected = body.size() % 4 == 0 ? 0 : 4 - body.size() % 4;
    // "TWE=" has a 3-character body that needs one "=", so it passes. A body with 1 character left
    // over expects 3 and always fails, and any "=" inside the body fails in the table lookup.
    if (expected != padding) return std::nullopt;
    return decode_unpadded(body, kStandard);
}

std::string encode_base64url(ByteView data) { return encode(data, kUrlSafe, false); }

std::optional<Bytes> decode_base64url(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // Any number of trailing "=" are stripped, whether or not that count would be canonical.
    return decode_unpadded(text, kUrlSafe);
}

}
