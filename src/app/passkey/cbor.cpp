/*
 * Encodes a small tree of CBOR values into bytes. Each node writes a head holding its major type
 * and its value or length, then its contents; maps recurse into their entries in stored order.
 */
#include "app/passkey/cbor.h"

namespace vorn::passkey {

Cbor Cbor::integer(std::int64_t n) {
    // Non-negative values use the unsigned major type; negatives keep their signed value until
    // encode.
    if (n >= 0) return Cbor(Unsigned{static_cast<std::uint64_t>(n)});
    return Cbor(Negative{n});
}

void write_cbor_head(vorn::Bytes& out, CborMajor major, std::uint64_t argument) {
    // The major type fills the top three bits; the low five hold a small argument or a width
    // marker.
    const auto type = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
    auto big_endian = [&](std::uint8_t low_bits, int width) {
        out.push_back(type | low_bits);
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
    };
    // Shortest form: an argument below 24 fits in the head byte, and markers 24, 25, 26 and 27
    // announce 1, 2, 4 or 8 following bytes. A 500-byte string thus starts 0x59 0x01 0xF4.
    if (argument < 24) out.push_back(type | static_cast<std::uint8_t>(argument));
    else if (argument < 0x100) big_endian(24, 1);
    else if (argument < 0x10000) big_endian(25, 2);
    else if (argument < 0x100000000) big_endian(26, 4);
    else big_endian(27, 8);
}

void Cbor::encode(vorn::Bytes& out) const {
    struct Writer {
        vorn::Bytes& out;
        void operator()(const Unsigned& v) { write_cbor_head(out, CborMajor::Unsigned, v.value); }
        // For example -7 gives 6, written as the single byte 0x26.
        void operator()(const Negative& v) {
            // -1 - n without overflow: for n < 0 this is the bitwise complement.
            write_cbor_head(out, CborMajor::Negative, ~static_cast<std::uint64_t>(v.value));
        }
        void operator()(const ByteString& v) {
            write_cbor_head(out, CborMajor::Bytes, v.value.size());
            append(out, v.value);
        }
        void operator()(const Text& v) {
            write_cbor_head(out, CborMajor::Text, v.value.size());
            // The length is the string's size in bytes, not in characters.
            append(out, as_bytes(v.value));
        }
        void operator()(const Map& v) {
            // The count is of key-value pairs, not of items.
            write_cbor_head(out, CborMajor::Map, v.entries.size());
            for (const auto& [key, value] : v.entries) {
                key.encode(out);
                value.encode(out);
            }
        }
    };
    std::visit(Writer{out}, value_);
}

// Rvalue-qualified, so it is called on temporaries such as Cbor::map(...).to_bytes().
vorn::Bytes Cbor::to_bytes() && {
    vorn::Bytes out;
    encode(out);
    return out;
}

}
