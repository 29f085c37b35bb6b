#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/bytes.h"

namespace vorn::passkey {

// The small part of CBOR that attestation objects and COSE keys need, always in the shortest form.
class Cbor {
public:
    struct Unsigned {
        std::uint64_t value;
    };
    struct Negative {
        std::int64_t value;
    };  // below zero
    struct ByteString {
        vorn::Bytes value;
    };
    struct Text {
        std::string value;
    };
    struct Map {
        std::vector<std::pair<Cbor, Cbor>> entries;
    };  // written in this order, unsorted

    static Cbor integer(std::int64_t n);
    static Cbor unsigned_integer(std::uint64_t n) { return Cbor(Unsigned{n}); }
    static Cbor bytes(vorn::Bytes b) { return Cbor(ByteString{std::move(b)}); }
    static Cbor text(std::string t) { return Cbor(Text{std::move(t)}); }
    static Cbor map(std::vector<std::pair<Cbor, Cbor>> entries) { return Cbor(Map{std::move(entries)}); }

    // Appends this value's encoding.
    void encode(vorn::Bytes& out) const;
    vorn::Bytes to_bytes() &&;

private:
    using Value = std::variant<Unsigned, Negative, ByteString, Text, Map>;
    explicit Cbor(Value value) : value_(std::move(value)) {}
    Value value_;
};

enum class CborMajor : std::uint8_t { Unsigned = 0, Negative = 1, Bytes = 2, Text = 3, Map = 5 };

void write_cbor_head(vorn::Bytes& out, CborMajor major, std::uint64_t argument);

}
