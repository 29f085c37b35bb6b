/*
 * Writes the JSON replies sent back to the page for availability, cancel, errors, create and get.
 * Binary fields go out as base64url text. The sorted keys of nlohmann::json objects give the
 * byte-ordered output the replies need. Create and get replies pass through dump, which turns a
 * serialization failure into NotAllowedError instead of an exception.
 */
#include "app/passkey/replies.h"

#include <nlohmann/json.hpp>

#include "util/base64.h"

namespace vorn::passkey {
namespace {

// nlohmann::json keeps object keys in a std::map: ascending byte order, as replies need.
using Json = nlohmann::json;

Result<std::string, PasskeyError> dump(const Json& json) {
    try {
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        return Err{PasskeyError::NotAllowedError};
    }
}

}

std::string availability_reply(bool available) { return Json{{"available", available}}.dump(); }

std::string cancel_reply() { return "{}"; }

std::string error_reply(PasskeyError error) { return Json{{"error", error_name(error)}, {"message", ""}}.dump(); }

Result<std::string, PasskeyError> write_create_reply(const CreateReply& reply) {
    Json extensions = Json::object();
    // An empty object is sent when the property is not asked for, so clientExtensionResults is
    // present in every create reply.
    if (reply.cred_props) extensions["credProps"] = {{"rk", true}};
    Json response = {
        {"attestationObject", encode_base64url(reply.attestation_object)},
        {"authenticatorData", encode_base64url(reply.authenticator_data)},
        {"clientDataJSON", encode_base64url(reply.client_data)},
        {"publicKey", encode_base64url(reply.public_key_info)},
        {"publicKeyAlgorithm", -7},
        {"transports", Json::array({"internal"})},
    };
    return dump({
        {"authenticatorAttachment", "platform"},
        {"clientExtensionResults", extensions},
        {"id", reply.id},
        {"response", response},
    });
}

Result<std::string, PasskeyError> write_get_reply(const GetReply& reply) {
    Json response = {
        {"authenticatorData", encode_base64url(reply.authenticator_data)},
        {"clientDataJSON", encode_base64url(reply.client_data)},
        {"signature", encode_base64url(reply.signature)},
        {"userHandle", reply.user_handle},
    };
    return dump({
        {"authenticatorAttachment", "platform"},
        {"clientExtensionResults", Json::object()},
        {"id", reply.id},
        {"response", response},
    });
}

}
