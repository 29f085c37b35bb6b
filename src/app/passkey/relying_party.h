#pragma once
#include <optional>
#include <string>

#include "app/passkey/page_origin.h"
#include "app/passkey/passkey_error.h"
#include "util/result.h"

namespace vorn::passkey {

// The relying party id a page may act for: its own host, or (for a host name) a parent domain
// that is not a public suffix. Every refusal is SecurityError.
Result<std::string, PasskeyError> relying_party_id(const PageOrigin& origin,
                                                   const std::optional<std::string>& requested);

}
