#pragma once
#include <vector>

#include "framework/app.h"
#include "framework/menu.h"

namespace vorn::menu {

// The menu bar's menus in order; `extension_items` fill the "Extensions" menu, which is left out
// when there are none.
std::vector<kiln::Submenu> app_menus(bool multi_window, bool enable_find,
                                     const std::vector<kiln::MenuItem>& extension_items);

// Builds the bar once and sets it as the application's menu.
Status build_app_menu(const kiln::App& app, bool multi_window, bool enable_find,
                      const std::vector<kiln::MenuItem>& extension_items);

}
