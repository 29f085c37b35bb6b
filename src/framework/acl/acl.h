#pragma once
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl/capability.h"
#include "framework/acl/manifest.h"
#include "framework/acl/resolve.h"
#include "framework/acl/url_pattern.h"
#include "framework/acl/wildcard.h"
#include "util/result.h"

namespace vorn::kiln {

// The application's own pages: the asset scheme on its one host.
inline constexpr std::string_view kAssetScheme = "kiln";
inline constexpr std::string_view kAssetHost = "localhost";
bool is_local_url(const CanonicalUrl& url);

// "Command <command> not allowed by ACL": pages recognise a refusal by this wording.
std::string acl_refusal(std::string_view command);

// A capability ready for checks: patterns parsed, permissions resolved to commands.
struct ResolvedCapability {
    std::string identifier;
    bool local = true;
    std::vector<Wildcard> webviews;
    std::vector<UrlPattern> remote_urls;
    CommandSets commands;

    // Whether a page in web view `label` at address `url` (nullopt: none that parses) is covered.
    bool covers(std::string_view label, const std::optional<CanonicalUrl>& url) const;
};

// Fails with the pattern parser's or the permission resolver's message.
Result<ResolvedCapability> resolve_capability(const Capability& capability, const Manifests& manifests);

// Decides per call whether a page may run a command. Every capability that covers the calling
// web view's label and the page's address contributes its allowed and denied commands; a
// command is allowed when one of them allows it and none denies it. Checks may run on any
// thread while capabilities are being added.
class Acl {
public:
    explicit Acl(std::shared_ptr<const Manifests> manifests);

    // Adds a capability; refused when its identifier is taken, a pattern does not parse or a
    // permission is unknown.
    Status add(const Capability& capability);
    Status add(ResolvedCapability capability);

    // `url` is the calling frame's address or origin ("https://127.0.0.1:8443").
    Status check(std::string_view label, std::string_view url, std::string_view command) const;
    bool allows(std::string_view label, std::string_view url, std::string_view command) const {
        return check(label, url, command).ok();
    }

    std::vector<std::string> identifiers() const;
    const Manifests& manifests() const { return *manifests_; }

private:
    using Capabilities = std::vector<std::shared_ptr<const ResolvedCapability>>;
    std::shared_ptr<const Capabilities> snapshot() const;

    std::shared_ptr<const Manifests> manifests_;
    // Adding replaces the list; a check works on the list it found, without holding the lock.
    mutable std::mutex mutex_;
    std::shared_ptr<const Capabilities> capabilities_;
};

}
