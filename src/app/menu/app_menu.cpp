#include "app/menu/app_menu.h"

#include "app/menu/menu_ids.h"

namespace vorn::menu {

namespace {

using kiln::MenuItem;
using kiln::StandardItem;
using namespace menu_ids;

MenuItem separator() { return MenuItem::separator(); }
MenuItem standard(StandardItem which) { return MenuItem::item(which); }

// Services, Hide Others and Show All have no counterpart on Linux and are left out.
kiln::Submenu app_submenu() {
    return {"Vorn", {MenuItem::item(StandardItem::About, "Vorn"), separator(), standard(StandardItem::Hide), separator(),
                     standard(StandardItem::Quit)}};
}

kiln::Submenu file_submenu(bool multi_window) {
    kiln::Submenu file{"File", {}};
    if (multi_window) file.items = {MenuItem::command(kNewWindow, "New Window", "CmdOrCtrl+N"), separator()};
    file.items.insert(file.items.end(), {standard(StandardItem::CloseWindow), separator(),
                                         MenuItem::command(kClearCacheRestart, "Clear Cache & Restart",
                                                           "CmdOrCtrl+Shift+Backspace")});
    return file;
}

kiln::Submenu edit_submenu(bool enable_find) {
    kiln::Submenu edit{"Edit",
                       {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(),
                        standard(StandardItem::Cut), standard(StandardItem::Copy), standard(StandardItem::Paste),
                        MenuItem::command(kPasteAndMatchStyle, "Paste and Match Style", "CmdOrCtrl+Shift+Option+V"),
                        standard(StandardItem::SelectAll), separator()}};
    if (enable_find) {
        // The find script answers these keys in the page, after the page's own handlers.
        edit.items.insert(edit.items.end(), {MenuItem::page_key_command(kFind, "Find", "CmdOrCtrl+F"),
                                             MenuItem::page_key_command(kFindNext, "Find Next", "CmdOrCtrl+G"),
                                             MenuItem::page_key_command(kFindPrevious, "Find Previous", "CmdOrCtrl+Shift+G"),
                                             separator()});
    }
    edit.items.push_back(MenuItem::command(kCopyUrl, "Copy URL", "CmdOrCtrl+L"));
    return edit;
}

kiln::Submenu view_submenu() {
    return {"View",
            {MenuItem::command(kReload, "Reload", "CmdOrCtrl+R"), separator(),
             MenuItem::command(kZoomIn, "Zoom In", "CmdOrCtrl+="), MenuItem::command(kZoomOut, "Zoom Out", "CmdOrCtrl+-"),
             MenuItem::command(kZoomReset, "Actual Size", "CmdOrCtrl+0"), separator(), standard(StandardItem::Fullscreen),
             separator(), MenuItem::command(kToggleDevtools, "Toggle Developer Tools", "CmdOrCtrl+Option+I", false)}};
}

kiln::Submenu navigation_submenu() {
    return {"Navigation",
            {MenuItem::command(kGoBack, "Back", "CmdOrCtrl+["), MenuItem::command(kGoForward, "Forward", "CmdOrCtrl+]"),
             MenuItem::command(kGoHome, "Go Home", "CmdOrCtrl+Shift+H")}};
}

kiln::Submenu window_submenu() {
    return {"Window",
            {standard(StandardItem::Minimize), standard(StandardItem::Maximize), separator(),
             MenuItem::command(kAlwaysOnTop, "Toggle Always on Top"), separator(), standard(StandardItem::CloseWindow)}};
}

kiln::Submenu help_submenu() {
    return {"Help", {MenuItem::command(kHelp, std::string("Built with Vorn V") + kVersionText)}};
}

}

std::vector<kiln::Submenu> app_menus(bool multi_window, bool enable_find,
                                     const std::vector<kiln::MenuItem>& extension_items) {
    std::vector<kiln::Submenu> menus{app_submenu(), file_submenu(multi_window), edit_submenu(enable_find),
                                     view_submenu(), navigation_submenu()};
    if (!extension_items.empty()) menus.push_back({"Extensions", extension_items});
    menus.push_back(window_submenu());
    menus.push_back(help_submenu());
    return menus;
}

Status build_app_menu(const kiln::App& app, bool multi_window, bool enable_find,
                      const std::vector<kiln::MenuItem>& extension_items) {
    return kiln::set_app_menu(app, app_menus(multi_window, enable_find, extension_items));
}

}
