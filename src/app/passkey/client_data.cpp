/*
 * Builds the clientDataJSON bytes. ordered_json keeps the keys in insertion order and dump()
 * writes them compactly. client_data_json checks the challenge first and writes it back as the
 * base64url of its decoded bytes.
 */
#include "app/passkey/client_data.h"

#include <nlohmann/json.hpp>

#include "util/base64.h"

namespace vorn::passkey {

Result<Bytes, PasskeyError> write_client_data(const ClientData& data) {
    nlohmann::ordered_json json;
    json["type"] = data.type;
    json["challenge"] = data.challenge;
    json["origin"] = data.origin;
    json["crossOrigin"] = data.cross_origin;
    try {
        std::string text = json.dump();
        return Bytes(text.begin(), text.end());
    } catch (const nlohmann::json::exception&) {
        return Err{PasskeyError::NotAllowedError};
    }
}

Result<Bytes, PasskeyError> client_data_json(std::string_view type, std::string_view challenge,
                                             const PageOrigin& origin) {
    // The challenge is written back from its decoded bytes rather than copied as the page sent it.
    auto decoded = decode_base64url(challenge);
    if (!decoded || decoded->empty()) return Err{PasskeyError::TypeError};
    return write_client_data({std::string(type), encode_base64url(*decoded), origin.text(), false});
}

}
