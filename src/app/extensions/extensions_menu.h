#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/extensions/discovery.h"

// The "Extensions" submenu of the menu bar, as data the menu builder turns into its menu.
namespace vorn::extensions {

inline constexpr const char* kMenuItemPrefix = "extension_settings:";

struct MenuEntry {
    std::string id;     // "extension_settings:" and the extension id
    std::string label;  // the extension's display name
    bool enabled = true;
};

struct Submenu {
    std::string title;  // "Extensions"
    std::vector<MenuEntry> items;
};

// One entry per discovered extension with a page, in discovery order; none without any.
std::optional<Submenu> extensions_submenu(const std::vector<Installed>& installed);

// Handles a menu item id of this submenu: opens the extension's page. False for other ids.
bool handle_extension_menu_event(const std::string& item_id);

}
