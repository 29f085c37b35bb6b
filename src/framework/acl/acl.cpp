/*
 * Decides whether a webview may run a command. Capabilities are resolved against the manifests
 * into label globs, URL patterns and allow and deny sets. An Acl keeps them as an immutable list
 * behind a shared pointer, which add replaces under the mutex. check and identifiers work on a
 * snapshot of that pointer, so they match without holding the lock and see the list from either
 * before or after a concurrent add.
 */
#include "framework/acl/acl.h"

#include <algorithm>

namespace vorn::kiln {

bool is_local_url(const CanonicalUrl& url) { return url.scheme == kAssetScheme && url.host == kAssetHost; }

std::string acl_refusal(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

bool ResolvedCapability::covers(std::string_view label, const std::optional<CanonicalUrl>& url) const {
    bool label_ok = std::any_of(webviews.begin(), webviews.end(),
                                [&](const Wildcard& pattern) { return pattern.matches(label); });
    // An address that failed to canonicalize never matches. Asset-scheme addresses on the asset
    // host are decided by the local flag alone, never by the remote patterns.
    if (!label_ok || !url) return false;
    if (is_local_url(*url)) return local;
    return std::any_of(remote_urls.begin(), remote_urls.end(),
                       [&](const UrlPattern& pattern) { return pattern.matches(*url); });
}

Result<ResolvedCapability> resolve_capability(const Capability& capability, const Manifests& manifests) {
    ResolvedCapability resolved;
    resolved.identifier = capability.identifier;
    resolved.local = capability.local;
    for (const auto& label : capability.webviews) resolved.webviews.push_back(Wildcard::glob(label));
    for (const auto& text : capability.remote_urls) {
        // The first pattern or permission that fails aborts the whole capability with its error.
        TRY(pattern, UrlPattern::parse(text));
        resolved.remote_urls.push_back(std::move(*pattern));
    }
    TRY(commands, resolve_permissions(manifests, capability.permissions));
    resolved.commands = std::move(*commands);
    return resolved;
}

Acl::Acl(std::shared_ptr<const Manifests> manifests)
    : manifests_(std::move(manifests)), capabilities_(std::make_shared<const Capabilities>()) {}

std::shared_ptr<const Acl::Capabilities> Acl::snapshot() const {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

Status Acl::add(const Capability& capability) {
    TRY(resolved, resolve_capability(capability, *manifests_));
    return add(std::move(*resolved));
}

Status Acl::add(ResolvedCapability capability) {
    std::lock_guard lock(mutex_);
    for (const auto& existing : *capabilities_)
        if (existing->identifier == capability.identifier)
            return Err{"Capability " + capability.identifier + " already exists"};
    // The list is copied and swapped rather than changed in place, so snapshots already handed out
    // stay unchanged.
    auto next = std::make_shared<Capabilities>(*capabilities_);
    next->push_back(std::make_shared<const ResolvedCapability>(std::move(capability)));
    capabilities_ = std::move(next);
    return success();
}

Status Acl::check(std::string_view label, std::string_view url, std::string_view command) const {
    auto parts = canonical_url(url);
    bool allowed = false;
    auto capabilities = snapshot();  // held: a temporary would die before the loop runs
    for (const auto& capability : *capabilities) {
        if (!capability->covers(label, parts)) continue;
        // A deny in any covering capability wins over allows from the others, whatever their
        // order; with no covering capability nothing is allowed.
        if (capability->commands.deny.contains(command)) return Err{acl_refusal(command)};
        allowed = allowed || capability->commands.allow.contains(command);
    }
    if (!allowed) return Err{acl_refusal(command)};
    return success();
}

std::vector<std::string> Acl::identifiers() const {
    std::vector<std::string> ids;
    auto capabilities = snapshot();
    for (const auto& capability : *capabilities) ids.push_back(capability->identifier);
    return ids;
}

}
