#include "app/extensions/extensions_menu.h"

#include "app/extensions/pages.h"
#include "app/menu/menu_ids.h"

namespace vorn::extensions {

std::vector<kiln::MenuItem> extension_menu_items(const std::vector<Installed>& installed) {
    std::vector<kiln::MenuItem> items;
    for (const auto& extension : installed)
        if (extension.page) items.push_back(kiln::MenuItem::command(menu_ids::kExtensionSettingsPrefix + extension.id, extension.name));
    return items;
}

void open_extension_page(const std::string& id) {
    if (auto page = open_page(id)) show_page(id, *page);
}

}
