#include "app/extensions/extensions_menu.h"

#include "app/extensions/pages.h"

namespace vorn::extensions {

std::optional<Submenu> extensions_submenu(const std::vector<Installed>& installed) {
    Submenu menu{"Extensions", {}};
    for (const auto& extension : installed)
        if (extension.page) menu.items.push_back({kMenuItemPrefix + extension.id, extension.name, true});
    if (menu.items.empty()) return std::nullopt;
    return menu;
}

bool handle_extension_menu_event(const std::string& item_id) {
    if (!item_id.starts_with(kMenuItemPrefix)) return false;
    std::string id = item_id.substr(std::string_view(kMenuItemPrefix).size());
    if (auto page = open_page(id)) show_page(id, *page);
    return true;
}

}
