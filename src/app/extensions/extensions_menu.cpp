/*
 * Turns discovered extensions into menu commands and opens the chosen one's page.
 */
#include "app/extensions/extensions_menu.h"

#include "app/extensions/pages.h"

namespace vorn::extensions {

namespace {
// The menu-event handler hands items with this prefix back to the host.
constexpr std::string_view kItemPrefix = "extension_settings:";
}

std::vector<kiln::MenuItem> extension_menu_items(const std::vector<Installed>& installed) {
    std::vector<kiln::MenuItem> items;
    for (const auto& extension : installed)
        if (extension.page) items.push_back(kiln::MenuItem::command(std::string(kItemPrefix) + extension.id,
                                                                  kiln::literal_title(extension.name)));
    return items;
}

void open_extension_page(const std::string& id) {
    if (auto page = open_page(id)) show_page(id, *page);
}

}
