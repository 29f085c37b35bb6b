#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/extensions/discovery.h"
#include "framework/menu.h"

// Extension popup and options pages, each in a small window of its own, and the items of the
// menu bar's "Extensions" menu that open them.
namespace vorn::extensions {

// The page of the first discovered extension with this id; none without a host or a page.
std::optional<std::string> open_page(const std::string& id);

// Shows the page (the options page when `page` is absent), bringing an open window forward
// instead of opening it twice.
void show_page(const std::string& id, const std::optional<std::string>& page);

// One item per discovered extension with a page, in discovery order; empty when none has one
// (the menu bar then leaves the menu out).
std::vector<kiln::MenuItem> extension_menu_items(const std::vector<Installed>& installed);

// Shows the extension's popup or options page, when it has one.
void open_extension_page(const std::string& id);

}
