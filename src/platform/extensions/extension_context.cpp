/*
 * Holds one loaded extension's state: its webkit-extension base URL, its permission and
 * match-pattern grants, and a weak link to its controller. From these it derives the host label,
 * the options page address, localized CSS and page view configurations. Grants are stored by name
 * or pattern text, and queries count only explicit or implicit grants.
 */
#include "platform/extensions/extension_context.h"

#include "platform/extensions/controller.h"

#include <glib.h>

#include "util/gobject_ptr.h"

namespace vorn::platform::extensions {

namespace {
// Both set_base_url and host_label strip this prefix.
constexpr std::string_view kScheme = "webkit-extension://";

bool granted(PermissionStatus status) {
    // Any other status, whatever it is, counts as not granted.
    return status == PermissionStatus::GrantedExplicitly || status == PermissionStatus::GrantedImplicitly;
}
}

std::shared_ptr<ExtensionContext> ExtensionContext::for_extension(std::shared_ptr<WebExtension> extension) {
    auto context = std::make_shared<ExtensionContext>();
    context->extension_ = std::move(extension);
    return context;
}

bool ExtensionContext::set_base_url(const std::string& url) {
    if (!url.starts_with(kScheme) || !url.ends_with("/")) return false;
    std::string host = url.substr(kScheme.size(), url.size() - kScheme.size() - 1);
    if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
        return false;
    base_url_ = url;
    return true;
}

std::string ExtensionContext::host_label() const {
    // Empty until a base URL is accepted. Otherwise it strips the prefix and trailing slash that
    // set_base_url guarantees.
    if (base_url_.empty()) return "";
    return base_url_.substr(kScheme.size(), base_url_.size() - kScheme.size() - 1);
}

void ExtensionContext::set_permission_status(const std::string& permission, PermissionStatus status) {
    permissions_[permission] = status;
}

void ExtensionContext::set_permission_status(const MatchPattern& pattern, PermissionStatus status) {
    // Keyed by the pattern's text, so granting the same text again replaces the earlier entry and
    // its status.
    patterns_.insert_or_assign(pattern.text(), std::pair{pattern, status});
}

bool ExtensionContext::has_permission(const std::string& permission) const {
    auto it = permissions_.find(permission);
    return it != permissions_.end() && granted(it->second);
}

bool ExtensionContext::has_access(const MatchPattern& pattern) const {
    // Access holds if any granted pattern covers the requested one; every entry is scanned.
    for (const auto& [text, entry] : patterns_)
        if (granted(entry.second) && pattern.covered_by(entry.first)) return true;
    return false;
}

std::vector<std::string> ExtensionContext::granted_permissions() const {
    std::vector<std::string> names;
    for (const auto& [name, status] : permissions_)
        if (granted(status)) names.push_back(name);
    return names;
}

std::vector<std::string> ExtensionContext::granted_patterns() const {
    std::vector<std::string> texts;
    for (const auto& [text, entry] : patterns_)
        if (granted(entry.second)) texts.push_back(text);
    return texts;
}

std::optional<std::string> ExtensionContext::options_page_url() const {
    const auto& page = extension_->manifest().options_page;
    if (!page || base_url_.empty()) return std::nullopt;
    return base_url_ + *page;
}

std::string ExtensionContext::localized_css(const std::string& css) const {
    static const std::map<std::string, std::string> kFixed = {
        {"@@bidi_dir", "ltr"},
        {"@@bidi_reversed_dir", "rtl"},
        {"@@bidi_start_edge", "left"},
        {"@@bidi_end_edge", "right"},
    };
    const auto& messages = extension_->messages();
    // Names are lowercased before lookup, so messages are found only under lowercase keys. An
    // unknown message, or one without a string "message", becomes the empty string.
    auto replacement = [&](const std::string& name) -> std::string {
        GCharPtr lower(g_ascii_strdown(name.c_str(), -1));
        std::string key = lower.get();
        if (key == "@@extension_id") return unique_identifier;
        if (key == "@@ui_locale") return extension_->manifest().default_locale.value_or("en");
        if (auto fixed = kFixed.find(key); fixed != kFixed.end()) return fixed->second;
        auto entry = messages.find(key);
        if (entry == messages.end() || !entry->is_object()) return "";
        auto message = entry->find("message");
        return message != entry->end() && message->is_string() ? message->get<std::string>() : "";
    };
    constexpr std::string_view kOpen = "__MSG_", kClose = "__";
    std::string out;
    size_t at = 0;
    while (true) {
        size_t start = css.find(kOpen, at);
        // The close marker is searched after the opening one. An unclosed "__MSG_" ends the scan,
        // and the rest is copied unchanged.
        size_t end = start == std::string::npos ? std::string::npos : css.find(kClose, start + kOpen.size());
        if (end == std::string::npos) break;
        std::string name = css.substr(start + kOpen.size(), end - start - kOpen.size());
        // A token whose name has other characters, or is empty, is kept verbatim. For example,
        // "__MSG_Accent__" with accent.message "red" becomes "red".
        bool plain = !name.empty() &&
                     name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@") ==
                         std::string::npos;
        out.append(css, at, start - at);
        out += plain ? replacement(name) : css.substr(start, end + kClose.size() - start);
        at = end + kClose.size();
    }
    return out + css.substr(at);
}

std::optional<WebViewConfiguration> ExtensionContext::web_view_configuration() {
    // Absent once the controller is gone. shared_from_this requires the context to be owned by a
    // shared_ptr, as for_extension creates it.
    auto controller = controller_.lock();
    if (!controller) return std::nullopt;
    return WebViewConfiguration{controller, shared_from_this()};
}

}
