#pragma once
#include <string>
#include <vector>

#include "app/extensions/discovery.h"
#include "framework/menu.h"

// The items of the menu bar's "Extensions" menu and what choosing one does.
namespace vorn::extensions {

// One item per discovered extension with a page, in discovery order; empty when none has one
// (the menu bar then leaves the menu out).
std::vector<kiln::MenuItem> extension_menu_items(const std::vector<Installed>& installed);

// Shows the extension's popup or options page, when it has one.
void open_extension_page(const std::string& id);

}
