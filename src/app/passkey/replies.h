#pragma once
#include <string>

#include "app/passkey/passkey_error.h"
#include "util/bytes.h"
#include "util/result.h"

namespace vorn::passkey {

// Replies are compact JSON with keys in ascending byte order at every level.

std::string availability_reply(bool available);
// The cancel reply is always the two characters "{}".
std::string cancel_reply();
// {"error":"<name>","message":""}
std::string error_reply(PasskeyError error);

struct CreateReply {
    std::string id;  // base64url of the credential id
    bool cred_props = false;
    Bytes client_data;
    Bytes attestation_object;
    Bytes authenticator_data;
    Bytes public_key_info;  // DER SubjectPublicKeyInfo
};

struct GetReply {
    std::string id;  // the stored passkey's id text
    Bytes authenticator_data;
    Bytes client_data;
    Bytes signature;          // DER
    std::string user_handle;  // the stored passkey's user handle text
};

// NotAllowedError when the text cannot be written (text that is not UTF-8).
Result<std::string, PasskeyError> write_create_reply(const CreateReply& reply);
Result<std::string, PasskeyError> write_get_reply(const GetReply& reply);

}
