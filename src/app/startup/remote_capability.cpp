#include "app/startup/remote_capability.h"

#include <glib.h>

#include <algorithm>

#include "framework/acl/url_pattern.h"
#include "framework/context/context.h"
#include "util/url.h"
#include "util/assets.h"
#include "util/gobject_ptr.h"

namespace vorn::startup {

namespace {

constexpr std::string_view kNoHost = "Remote IPC requires a hostname";
constexpr std::string_view kNotLiteral = "Remote IPC requires a literal HTTP or HTTPS origin";

// Pattern syntax, and characters that would end or re-split the host once it sits in a pattern
// (a host decoded from "a%2Fb" must not become host "a" with path "/b").
bool literal_host(std::string_view host) {
    constexpr std::string_view refused = "*?(){}\\/#@[]<>^|%";
    return std::none_of(host.begin(), host.end(), [&](char c) {
        // Space, control characters and DEL are refused too, alongside the listed characters.
        return refused.find(c) != std::string_view::npos || static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
    });
}

std::string escaped_host(std::string_view host) {
    std::string out;
    for (char c : host) {
        // Every colon gets a backslash. Example: host "::1" becomes "\:\:1" and then, holding a
        // colon, "[\:\:1]".
        if (c == ':') out.push_back('\\');
        out.push_back(c);
    }
    bool ipv6 = host.find(':') != std::string_view::npos;
    return ipv6 ? "[" + out + "]" : out;
}

}

Result<std::string> remote_origin_pattern(std::string_view url) {
    TRY(parts, parse_url(url, UrlEscapes::decoded));
    if (parts->host.empty()) return Err{std::string(kNoHost)};
    if (!parts->is_web()) return Err{std::string(kNotLiteral)};
    if (!literal_host(parts->host)) return Err{std::string(kNotLiteral)};

    std::string pattern = parts->scheme + "://" + escaped_host(parts->host);
    if (parts->port >= 0 && parts->port != default_port(parts->scheme))
        pattern.append(":").append(std::to_string(parts->port));
    pattern += "/*";

    // The parsed pattern is discarded; only whether it parses matters.
    TRY(parsed, kiln::UrlPattern::parse(pattern));
    return pattern;
}

Result<std::vector<std::string>> remote_origin_patterns(const std::vector<OriginEntry>& entries) {
    std::vector<std::string> patterns;
    for (const auto& entry : entries) {
        if (entry.url_type != "web") continue;
        // One unusable web address fails the whole list.
        TRY(pattern, remote_origin_pattern(entry.url));
        if (std::find(patterns.begin(), patterns.end(), *pattern) == patterns.end())
            patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

Result<std::optional<kiln::Capability>> build_remote_capability(const std::vector<OriginEntry>& entries,
                                                                std::optional<std::string_view> capability_text) {
    TRY(patterns, remote_origin_patterns(entries));
    if (patterns->empty()) return std::optional<kiln::Capability>{};

    TRY(capability, kiln::parse_capability(capability_text.value_or(assets::text(kiln::kCapabilityAsset))));
    capability->identifier = std::string(kRemoteCapabilityId);
    capability->local = false;
    capability->remote_urls = std::move(*patterns);
    return std::optional<kiln::Capability>(std::move(*capability));
}

}
