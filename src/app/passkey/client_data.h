#pragma once
#include <string>
#include <string_view>

#include "app/passkey/page_origin.h"
#include "app/passkey/passkey_error.h"
#include "util/bytes.h"
#include "util/result.h"

namespace vorn::passkey {

inline constexpr std::string_view kCreateCeremony = "webauthn.create";
inline constexpr std::string_view kGetCeremony = "webauthn.get";

// What the authenticator signs over (through its digest); written compactly, keys in this order.
struct ClientData {
    std::string type;
    std::string challenge;
    std::string origin;
    bool cross_origin = false;
};

// The compact JSON bytes; fails only on text that cannot be written as UTF-8.
Result<Bytes, PasskeyError> write_client_data(const ClientData& data);

// The client data bytes of a ceremony: TypeError for a challenge that is not base64url or is
// empty, NotAllowedError when the text cannot be written.
Result<Bytes, PasskeyError> client_data_json(std::string_view type, std::string_view challenge,
                                             const PageOrigin& origin);

}
