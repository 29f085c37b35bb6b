#pragma once
#include <optional>
#include <string>

#include "app/config/window_config.h"

namespace vorn::common {

// Where the main window's sign-in and certificate delegate applies.
struct AuthTarget {
    std::string url;
    std::string host;
    // The configured start address, whose server's certificate is trusted before anything
    // loads when it is an https address on `host` (empty: only `url` counts).
    std::string configured_url;
};
// The restored address is the target, but certificates are only ever trusted for the
// configured start address's host.
std::optional<AuthTarget> auth_target(const config::WindowConfig& w, bool basic_auth,
                                      const std::optional<std::string>& restored);

}
