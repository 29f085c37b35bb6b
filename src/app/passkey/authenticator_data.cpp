/*
 * Builds the byte layouts that a passkey create or get reply carries for a P-256 key: the COSE
 * key, authenticator data, a "none" attestation object and a DER public key. build_registration
 * chains them: the COSE key goes into the authenticator data, which goes into the attestation
 * object. Authenticator data starts with the SHA-256 of the relying party id, one flags byte and a
 * four-byte counter kept at zero.
 */
#include "app/passkey/authenticator_data.h"

#include <algorithm>

#include "app/passkey/cbor.h"
#include "util/sha256.h"

namespace vorn::passkey {
namespace {

// Bits of the flags byte: registration sets all three, assertion only the first two.
constexpr std::uint8_t kUserPresent = 0x01;
constexpr std::uint8_t kUserVerified = 0x04;
constexpr std::uint8_t kAttestedCredential = 0x40;

// A fixed 26-byte prefix that subject_public_key_info puts before the 65-byte point.
constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                                        0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// Hash of the relying party id, flags and a zero signature counter.
Bytes authenticator_data_head(std::string_view rp_id, std::uint8_t flags) {
    // 32 hash bytes + 1 flags byte + 4 zero counter bytes = 37 bytes.
    Bytes out;
    append(out, sha256(as_bytes(rp_id)));
    out.push_back(flags);
    out.insert(out.end(), 4, 0);
    return out;
}

}

std::optional<EcPoint> uncompressed_point(ByteView exported) {
    // Anything but 65 bytes starting with 0x04 is rejected, such as a 33-byte compressed point.
    if (exported.size() != 65 || exported[0] != 0x04) return std::nullopt;
    EcPoint point;
    std::copy(exported.begin(), exported.end(), point.begin());
    return point;
}

Bytes cose_key(const EcPoint& public_key) {
    // X is bytes 1 to 32 and Y bytes 33 to 64 of the point, leaving out the leading 0x04; each
    // becomes a 32-byte CBOR byte string.
    return Cbor::map({
                         {Cbor::integer(1), Cbor::integer(2)},   // kty: EC2
                         {Cbor::integer(3), Cbor::integer(-7)},  // alg: ES256
                         {Cbor::integer(-1), Cbor::integer(1)},  // crv: P-256
                         {Cbor::integer(-2), Cbor::bytes(Bytes(public_key.begin() + 1, public_key.begin() + 33))},
                         {Cbor::integer(-3), Cbor::bytes(Bytes(public_key.begin() + 33, public_key.begin() + 65))},
                     })
        .to_bytes();
}

Bytes registration_authenticator_data(std::string_view rp_id, ByteView credential_id, ByteView cose) {
    Bytes out = authenticator_data_head(rp_id, kUserPresent | kUserVerified | kAttestedCredential);
    out.insert(out.end(), 16, 0);  // AAGUID
    // The credential id length as two big-endian bytes: a 16-byte id writes 0x00 0x10, giving 37 +
    // 16 + 2 + 16 + 77 = 148 bytes in all.
    out.push_back(static_cast<std::uint8_t>(credential_id.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(credential_id.size()));
    append(out, credential_id);
    append(out, cose);
    return out;
}

Bytes attestation_object(ByteView authenticator_data) {
    // Three text keys, encoded in exactly the order given here.
    return Cbor::map(
               {
                   {Cbor::text("fmt"), Cbor::text("none")},
                   {Cbor::text("attStmt"), Cbor::map({})},
                   {Cbor::text("authData"), Cbor::bytes(Bytes(authenticator_data.begin(), authenticator_data.end()))},
               })
        .to_bytes();
}

Bytes subject_public_key_info(const EcPoint& public_key) {
    // Sized once: growing from the prefix trips GCC 12's bounds check at -O3.
    Bytes out(sizeof kSpkiPrefix + public_key.size());
    // 26 prefix bytes followed by the 65-byte point make the 91 bytes.
    auto next = std::copy(std::begin(kSpkiPrefix), std::end(kSpkiPrefix), out.begin());
    std::copy(public_key.begin(), public_key.end(), next);
    return out;
}

Bytes assertion_authenticator_data(std::string_view rp_id) {
    return authenticator_data_head(rp_id, kUserPresent | kUserVerified);
}

Bytes assertion_message(std::string_view rp_id, ByteView client_data) {
    Bytes out = assertion_authenticator_data(rp_id);
    // The 37 authenticator bytes followed by the 32-byte digest of the client data: 69 bytes to
    // sign.
    append(out, sha256(client_data));
    return out;
}

Registration build_registration(std::string_view rp_id, ByteView credential_id, const EcPoint& public_key) {
    Registration r;
    r.cose_key = cose_key(public_key);
    // Built after cose_key because the authenticator data embeds it, and before
    // attestation_object, which embeds the data.
    r.authenticator_data = registration_authenticator_data(rp_id, credential_id, r.cose_key);
    r.attestation_object = attestation_object(r.authenticator_data);
    r.public_key_info = subject_public_key_info(public_key);
    return r;
}

}
