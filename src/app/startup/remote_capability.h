#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/capability.h"
#include "util/result.h"

namespace vorn::startup {

inline constexpr std::string_view kRemoteCapabilityId = "vorn-configured-origins";

// What the remote grant needs of a window entry.
struct OriginEntry {
    std::string url;
    std::string url_type;
};

// The origin pattern of one address: scheme, "://", the host with "\" before every ":" (an
// IPv6 host in brackets), ":" and the port unless it is the scheme's default, and "/*".
// Fails with the address parser's message, "Remote IPC requires a hostname" or "Remote IPC
// requires a literal HTTP or HTTPS origin".
Result<std::string> remote_origin_pattern(std::string_view url);

// One pattern per distinct origin of the entries whose url_type is "web", in order of first
// appearance; every pattern has passed the framework's pattern parser.
Result<std::vector<std::string>> remote_origin_patterns(const std::vector<OriginEntry>& entries);

// The capability text granted to those origins under "vorn-configured-origins", for remote
// pages only; none when no entry is "web". `capability_text` defaults to the embedded one.
Result<std::optional<kiln::Capability>> build_remote_capability(const std::vector<OriginEntry>& entries,
                                                                std::optional<std::string_view> capability_text = {});

}
