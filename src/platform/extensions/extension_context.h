#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/extensions/local_storage.h"
#include "platform/extensions/match_pattern.h"
#include "platform/extensions/web_extension.h"

namespace vorn::platform::extensions {

class ExtensionController;
class ExtensionContext;

// The engine's permission states; only "granted" ones count.
enum class PermissionStatus : int {
    DeniedExplicitly = -3,
    DeniedImplicitly = -2,
    RequestedImplicitly = -1,
    Unknown = 0,
    RequestedExplicitly = 1,
    GrantedImplicitly = 2,
    GrantedExplicitly = 3,
};

// How views of one extension's pages are made: its controller's web context and its API.
struct WebViewConfiguration {
    std::shared_ptr<ExtensionController> controller;
    std::shared_ptr<ExtensionContext> context;
};

// One extension as loaded into a controller: identity, base address, grants and storage.
class ExtensionContext : public std::enable_shared_from_this<ExtensionContext> {
public:
    static std::shared_ptr<ExtensionContext> for_extension(std::shared_ptr<WebExtension> extension);

    const WebExtension& extension() const { return *extension_; }

    std::string unique_identifier;

    // Accepts only "webkit-extension://<host>/"; false leaves the base address unchanged.
    bool set_base_url(const std::string& url);
    const std::string& base_url() const { return base_url_; }
    // The host of the base address.
    std::string host_label() const;

    void set_permission_status(const std::string& permission, PermissionStatus status);
    void set_permission_status(const MatchPattern& pattern, PermissionStatus status);
    bool has_permission(const std::string& permission) const;
    bool has_access(const MatchPattern& pattern) const;
    std::vector<std::string> granted_permissions() const;
    std::vector<std::string> granted_patterns() const;

    std::optional<std::string> options_page_url() const;
    // A style sheet with its "__MSG_name__" placeholders replaced, as browsers do in extension CSS.
    std::string localized_css(const std::string& css) const;
    // Present once the context is loaded into a controller.
    std::optional<WebViewConfiguration> web_view_configuration();

    const std::shared_ptr<LocalStorage>& storage() const { return storage_; }

private:
    friend class ExtensionController;
    std::shared_ptr<WebExtension> extension_;
    std::string base_url_;
    std::map<std::string, PermissionStatus> permissions_;
    std::map<std::string, std::pair<MatchPattern, PermissionStatus>> patterns_;
    std::weak_ptr<ExtensionController> controller_;
    std::shared_ptr<LocalStorage> storage_ = LocalStorage::create();
};

}
