// Byte-exact encodings: the two Base64 forms, CBOR heads and values, authenticator data,
// attestation object, COSE key and SubjectPublicKeyInfo.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/passkey/authenticator_data.h"
#include "app/passkey/cbor.h"
#include "util/base64.h"
#include "util/sha256.h"

namespace vorn::passkey {
namespace {

// Each byte becomes two lowercase hex digits, high nibble first: 0xAB gives "ab", so the text is
// always twice the byte count.
std::string hex(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Copies the characters as raw bytes, so a case written with escapes such as "\xfb" compares byte
// for byte with decoded output.
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Builds a 65-byte point: the 0x04 prefix, then the bytes 1 through 64. The first coordinate is
// therefore 1..32 and the second 33..64, which the layout tests below look for.
EcPoint sample_point() {
    EcPoint point{};
    point[0] = 0x04;
    for (int i = 1; i < 65; ++i) point[i] = static_cast<std::uint8_t>(i);
    return point;
}

// Each case is checked both ways: encoding must give exactly the text, and decoding that text must
// give back the same bytes.
TEST(PasskeyBase64, UrlSafeRoundTripsWithoutPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff\xbf", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_base64url(as_bytes(c.bytes)), c.text);
        EXPECT_EQ(decode_base64url(c.text), std::optional(text_bytes(c.bytes))) << c.text;
    }
    // Without padding the length is the bit count divided by six, rounded up: 16 bytes are 128
    // bits, and 21.3 rounds to 22; 32 bytes are 256 bits, and 42.7 rounds to 43.
    EXPECT_EQ(encode_base64url(Bytes(16, 0xAB)).size(), 22u);
    EXPECT_EQ(encode_base64url(Bytes(32, 0xAB)).size(), 43u);
}

// A case with no bytes must fail to decode; every other case must decode to exactly its bytes.
TEST(PasskeyBase64, UrlSafeDecodingRules) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"Zg==", "f"},  // trailing padding is dropped, any amount
        {"Zg=====", "f"},
        {"Zm8=", "fo"},
        {"Z", std::nullopt},   // one character cannot hold a byte
        {"Zh", std::nullopt},  // bits past the data must be zero
        {"Zm9", std::nullopt},
        {"+_8", std::nullopt},  // standard alphabet
        {"/w", std::nullopt},
        {"Zm 9v", std::nullopt},
        {"Z=g", std::nullopt},  // "=" inside
        {"Zm9v\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64url(c.text);
        if (c.bytes) EXPECT_EQ(decoded, std::optional(text_bytes(*c.bytes))) << c.text;
        else EXPECT_FALSE(decoded) << c.text;
    }
}

// The standard form must carry exactly the padding an encoder would write. A missing "=", an extra
// "=" or padding after a full group each fail, unlike the URL-safe decoder above.
TEST(PasskeyBase64, StandardNeedsCanonicalPadding) {
    EXPECT_EQ(encode_base64(as_bytes("f")), "Zg==");
    EXPECT_EQ(encode_base64(as_bytes("fo")), "Zm8=");
    EXPECT_EQ(encode_base64(as_bytes("\xfb\xff\xbf")), "+/+/");
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    };
    // In "Zh==" the two characters carry twelve bits, but one byte uses only eight. "g" is index
    // 32, whose low four bits are zero, while "h" is 33, so "Zg==" decodes and "Zh==" fails.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zg=", std::nullopt},  // a final "=" removed
        {"Zg", std::nullopt},
        {"Zm8==", std::nullopt},
        {"Zm9v=", std::nullopt},
        {"Zh==", std::nullopt},  // non-zero bits past the data
        {"-_-_", std::nullopt},  // URL-safe alphabet
        {"====", std::nullopt},
        {"Z===", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = decode_base64(c.text);
        if (c.bytes) EXPECT_EQ(decoded, std::optional(text_bytes(*c.bytes))) << c.text;
        else EXPECT_FALSE(decoded) << c.text;
    }
}

// The digest of "example.com" comes back as the first 32 bytes of the authenticator data in
// RegistrationLayout, which ties those bytes to the relying party id.
TEST(PasskeySha256, MatchesKnownDigests) {
    EXPECT_EQ(hex(sha256(as_bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256(as_bytes("example.com"))), "a379a6f6eeafb9a55e378c118034e2751e682fab9f2d30ab13d2125586ce1947");
}

// A head puts the major type in the top three bits and a count below it. Counts up to 23 fit in
// that byte; larger ones follow in 1, 2, 4 or 8 bytes after 0x18, 0x19, 0x1a or 0x1b. A negative n
// is major type 1 with count -1-n, so -1 gives 0x20 and -25 gives 0x38 0x18.
TEST(PasskeyCbor, IntegerHeadsUseTheShortestForm) {
    struct Case {
        std::int64_t value;
        const char* bytes;
    };
    const Case cases[] = {
        {0, "00"},
        {23, "17"},
        {24, "1818"},
        {255, "18ff"},
        {256, "190100"},
        {65535, "19ffff"},
        {65536, "1a00010000"},
        {4294967295, "1affffffff"},
        {4294967296, "1b0000000100000000"},
        {-1, "20"},
        {-7, "26"},
        {-24, "37"},
        {-25, "3818"},
        {-257, "390100"},
        {INT64_MIN, "3b7fffffffffffffff"},
    };
    // For INT64_MIN the count -1-n is 2^63-1, which takes the eight-byte form 0x3b followed by
    // 7fffffffffffffff.
    for (const auto& c : cases) EXPECT_EQ(hex(Cbor::integer(c.value).to_bytes()), c.bytes) << c.value;
    // Values above INT64_MAX can only come through unsigned_integer, which takes a uint64_t.
    EXPECT_EQ(hex(Cbor::unsigned_integer(UINT64_MAX).to_bytes()), "1bffffffffffffffff");
}

// Text uses major type 3 and byte strings major type 2, with the length as the head's count: 32
// bytes give 0x58 0x20, 148 give 0x58 0x94 and 300 give 0x59 0x01 0x2c.
TEST(PasskeyCbor, StringsAndMaps) {
    EXPECT_EQ(hex(Cbor::text("").to_bytes()), "60");
    EXPECT_EQ(hex(Cbor::text("fmt").to_bytes()), "63666d74");
    EXPECT_EQ(hex(Cbor::text("\xc3\xbc").to_bytes()), "62c3bc");  // length counts UTF-8 bytes
    EXPECT_EQ(hex(Cbor::bytes({}).to_bytes()), "40");
    EXPECT_EQ(hex(Cbor::bytes(Bytes(32, 0)).to_bytes()).substr(0, 6), "582000");
    EXPECT_EQ(hex(Cbor::bytes(Bytes(148, 0)).to_bytes()).substr(0, 4), "5894");
    EXPECT_EQ(hex(Cbor::bytes(Bytes(300, 0)).to_bytes()).substr(0, 6), "59012c");
    EXPECT_EQ(hex(Cbor::map({}).to_bytes()), "a0");
    // Entries stay in the order they were built, nested maps included.
    auto nested = Cbor::map({{Cbor::text("b"), Cbor::integer(1)},
                             {Cbor::text("a"), Cbor::map({{Cbor::integer(-1), Cbor::bytes({0xff})}})}});
    // Reading the expected bytes: a2 opens two entries, 61 62 is "b" with the value 01, and 61 61
    // is "a", whose value a1 20 41 ff is a one-entry map from -1 to the byte ff. "b" stays ahead
    // of "a", so keys are not sorted.
    EXPECT_EQ(hex(std::move(nested).to_bytes()), "a26162016161a12041ff");

    Bytes out = {0x99};
    Cbor::integer(1).encode(out);  // encode appends
    EXPECT_EQ(hex(out), "9901");
    // Only the head is written: map major type 5 with count 3 gives 0xa3, and the caller must
    // append the three entries itself.
    write_cbor_head(out, CborMajor::Map, 3);
    EXPECT_EQ(hex(out), "9901a3");
}

// The 77 bytes are the a5 head for five entries and three short label/value pairs. Then come label
// -2 (0x21) with a 32-byte string (0x58 0x20) holding bytes 1..32 of the point, and label -3
// (0x22) holding bytes 33..64. The 0x04 prefix is not kept.
TEST(PasskeyAuthenticatorData, CoseKeyLayout) {
    Bytes key = cose_key(sample_point());
    ASSERT_EQ(key.size(), 77u);
    std::string expected = "a5010203262001215820";
    for (int i = 1; i <= 32; ++i) expected += hex(Bytes{static_cast<std::uint8_t>(i)});
    expected += "225820";
    for (int i = 33; i <= 64; ++i) expected += hex(Bytes{static_cast<std::uint8_t>(i)});
    EXPECT_EQ(hex(key), expected);
}

// The 148 bytes are: the 32-byte hash of the relying party id, one flags byte, a four-byte
// counter, a 16-byte AAGUID, a two-byte id length, the 16-byte id and the 77-byte COSE key. The
// hex offsets below are twice the byte offsets.
TEST(PasskeyAuthenticatorData, RegistrationLayout) {
    Bytes credential_id(16, 0xC1);
    Registration r = build_registration("example.com", credential_id, sample_point());
    const std::string data = hex(r.authenticator_data);
    ASSERT_EQ(r.authenticator_data.size(), 148u);
    EXPECT_EQ(data.substr(0, 64), "a379a6f6eeafb9a55e378c118034e2751e682fab9f2d30ab13d2125586ce1947");
    EXPECT_EQ(data.substr(64, 2), "45");                   // UP | UV | AT
    EXPECT_EQ(data.substr(66, 8), "00000000");             // counter
    EXPECT_EQ(data.substr(74, 32), std::string(32, '0'));  // AAGUID
    EXPECT_EQ(data.substr(106, 4), "0010");                // credential id length
    EXPECT_EQ(data.substr(110, 32), hex(credential_id));
    EXPECT_EQ(data.substr(142), hex(r.cose_key));

    // The 178 bytes are a three-entry map: "fmt" with "none", "attStmt" with an empty map, and
    // "authData" with the 148 bytes behind a 0x58 0x94 head. That is 30 bytes of framing around
    // the data.
    ASSERT_EQ(r.attestation_object.size(), 178u);
    EXPECT_EQ(hex(r.attestation_object),
              "a3"
              "63666d74"
              "646e6f6e65"
              "6761747453746d74"
              "a0"
              "68617574684461746"
              "1"
              "5894" +
                  data);

    // The 91 bytes are a fixed 26-byte prefix, compared as 52 hex digits, followed by the full
    // 65-byte point including its 0x04.
    ASSERT_EQ(r.public_key_info.size(), 91u);
    EXPECT_EQ(hex(r.public_key_info).substr(0, 52), "3059301306072a8648ce3d020106082a8648ce3d030107034200");
    EXPECT_EQ(hex(r.public_key_info).substr(52), hex(sample_point()));
}

// An assertion's authenticator data is the first 37 bytes of a registration's for the same relying
// party: hash, flags and counter. Its flags are 0x05 rather than 0x45 because no attested
// credential data follows.
TEST(PasskeyAuthenticatorData, AssertionMatchesRegistrationButForFlags) {
    Bytes registration = build_registration("login.example.com", Bytes(16, 7), sample_point()).authenticator_data;
    Bytes assertion = assertion_authenticator_data("login.example.com");
    ASSERT_EQ(assertion.size(), 37u);
    EXPECT_EQ(assertion[32], 0x05);
    // Patching the registration's flag byte lets all 37 bytes be compared in one step.
    registration[32] = 0x05;
    EXPECT_EQ(assertion, Bytes(registration.begin(), registration.begin() + 37));

    Bytes client_data = {'{', '}'};
    Bytes message = assertion_message("login.example.com", client_data);
    // The message to sign is those 37 bytes followed by the 32-byte SHA-256 of the client data, 69
    // bytes in all.
    ASSERT_EQ(message.size(), 69u);
    auto digest = sha256(client_data);
    EXPECT_EQ(Bytes(message.begin() + 37, message.end()), Bytes(digest.begin(), digest.end()));
}

// A point is accepted only at exactly 65 bytes with the 0x04 prefix. A 0x02 prefix, one byte short
// or one byte extra are each refused.
TEST(PasskeyAuthenticatorData, OnlyUncompressedP256PointsAreAccepted) {
    const EcPoint point = sample_point();
    Bytes good(point.begin(), point.end());
    EXPECT_TRUE(uncompressed_point(good));
    Bytes compressed = good;
    compressed[0] = 0x02;
    EXPECT_FALSE(uncompressed_point(compressed));
    EXPECT_FALSE(uncompressed_point(Bytes(good.begin(), good.end() - 1)));
    good.push_back(0);
    EXPECT_FALSE(uncompressed_point(good));
}

}
}
