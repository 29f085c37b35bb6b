#pragma once
#include <optional>
#include <string>

#include "app/passkey/authenticator.h"
#include "app/passkey/page_origin.h"
#include "framework/builder.h"
#include "framework/window.h"

namespace vorn::passkey {

inline constexpr const char* kPasskeyChannel = "vornPasskey";

// Registers the "vornPasskey" channel: availability, cancel, create and get requests from the
// pages of installed web views. `verification` asks for the user's password during key operations
// and checks it (the dialog and the system's PAM configuration by default; tests give their own).
void register_passkey_channel(kiln::Builder& builder, UserVerification verification = {});

// Marks the window's web view as served by the channel, with the store it keeps passkeys in.
// Main thread only. Requests from views that were not marked are refused.
void install_passkey_handler(const kiln::Window& window, const std::string& store_path);

// The origin of a serialized security origin or an address: scheme lower-cased, an IPv6 host in
// brackets, a default or out-of-range port as 0. None for an opaque origin ("null") or an
// address without a host part.
std::optional<PageOrigin> page_origin(const std::string& origin);

}
