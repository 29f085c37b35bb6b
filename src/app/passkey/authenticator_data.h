#pragma once
#include <array>
#include <optional>
#include <string_view>

#include "util/bytes.h"

namespace vorn::passkey {

// Byte layouts of what a relying party's server checks.

// A P-256 public key as the uncompressed point: 0x04, X, Y.
using EcPoint = std::array<std::uint8_t, 65>;
// The point, when the exported key has exactly that form.
std::optional<EcPoint> uncompressed_point(ByteView exported);

// COSE EC2 key, ES256 on P-256: 77 bytes.
Bytes cose_key(const EcPoint& public_key);
// Registration authenticator data: 148 bytes for a 16-byte credential id.
Bytes registration_authenticator_data(std::string_view rp_id, ByteView credential_id, ByteView cose);
// Attestation object in the "none" format around the registration authenticator data.
Bytes attestation_object(ByteView authenticator_data);
// DER SubjectPublicKeyInfo of a P-256 key: 91 bytes.
Bytes subject_public_key_info(const EcPoint& public_key);

// Assertion authenticator data: 37 bytes.
Bytes assertion_authenticator_data(std::string_view rp_id);
// What a get ceremony signs: the assertion authenticator data and the client data's digest.
Bytes assertion_message(std::string_view rp_id, ByteView client_data);

// Everything a create reply carries about the new key, built in that order.
struct Registration {
    Bytes cose_key;
    Bytes authenticator_data;
    Bytes attestation_object;
    Bytes public_key_info;
};
Registration build_registration(std::string_view rp_id, ByteView credential_id, const EcPoint& public_key);

}
