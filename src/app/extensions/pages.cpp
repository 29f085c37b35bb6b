/*
 * Opens extensions' pages in small windows of their own and builds the menu items for them.
 * show_page keeps each window in the host's `pages`, keyed by extension id and page, and reuses
 * one that is still visible or minimized. A new window needs the host state, a loaded context for
 * the id and an address the context can give. Menu items carry the id after a fixed prefix.
 * open_extension_page goes from an id to its discovered page, then to show_page.
 */
#include "app/extensions/pages.h"

#include <glib.h>

#include "app/extensions/host.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::extensions {

namespace {

// The menu-event handler hands items with this prefix back to the host.
constexpr std::string_view kItemPrefix = "extension_settings:";

// Linear search in discovery order; the first match wins, so a later entry with the same id is
// never returned.
const Installed* discovered(const Host& host, const std::string& id) {
    for (const auto& extension : host.extensions)
        if (extension.id == id) return &extension;
    return nullptr;
}

std::optional<std::string> page_address(const platform::extensions::ExtensionContext& context,
                                        const std::optional<std::string>& page) {
    if (!page) return context.options_page_url();
    if (context.base_url().empty()) return std::nullopt;
    GCharPtr resolved(g_uri_resolve_relative(context.base_url().c_str(), page->c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

}

std::optional<std::string> open_page(const std::string& id) {
    auto& host = host_state();
    if (!host) return std::nullopt;
    const auto* extension = discovered(*host, id);
    return extension ? extension->page : std::nullopt;
}

void show_page(const std::string& id, const std::optional<std::string>& page) {
    auto& host = host_state();
    if (!host) return;
    // The options page gets key "id/" and page "popup.html" gets "id/popup.html", so each page of
    // an extension has its own window.
    std::string key = id + "/" + page.value_or("");
    if (auto open = host->pages.find(key); open != host->pages.end()) {
        // A stored window that is neither visible nor minimized falls through here and is replaced
        // by a new one under the same key.
        if (open->second->is_visible() || open->second->is_minimized()) {
            open->second->bring_forward();
            return;
        }
    }
    auto context = host->contexts.find(id);
    if (context == host->contexts.end()) {
        log_line("The extension " + id + " is not loaded");
        return;
    }
    const auto* extension = discovered(*host, id);
    std::string title = extension ? extension->name : "";
    auto address = page_address(*context->second, page);
    auto configuration = context->second->web_view_configuration();
    if (!address || !configuration) {
        log_line("The extension " + id + " has no page to show");
        return;
    }
    // The page view is built from the context's own web view configuration, so the page loads with
    // the extension's settings.
    auto window = platform::extensions::PageWindow::create(title,
                                                           configuration->controller->create_page_view(*configuration));
    window->load(*address);
    window->bring_forward();
    host->pages[key] = window;
}

std::vector<kiln::MenuItem> extension_menu_items(const std::vector<Installed>& installed) {
    std::vector<kiln::MenuItem> items;
    for (const auto& extension : installed)
        if (extension.page)
            items.push_back(
                kiln::MenuItem::command(std::string(kItemPrefix) + extension.id, kiln::literal_title(extension.name)));
    return items;
}

void open_extension_page(const std::string& id) {
    if (auto page = open_page(id)) show_page(id, *page);
}

}
