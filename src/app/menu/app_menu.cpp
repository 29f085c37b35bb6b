/*
 * Builds the menu bar as a list of kiln::Submenu values. The list holds the app menu, File, Edit,
 * View and Navigation, then an Extensions menu when items are given, then Window and Help. Each
 * builder returns a fresh value. The two flags add or leave out items in File and Edit, without
 * changing the order of the rest. Items either name a standard action or carry an id from
 * menu_ids, which menu_events dispatches on. An underscore in a label marks its mnemonic letter.
 */
#include "app/menu/app_menu.h"

#include "app/menu/menu_ids.h"

namespace vorn::menu {

namespace {

using kiln::MenuItem;
using kiln::StandardItem;
using namespace ids;

MenuItem separator() { return MenuItem::separator(); }
MenuItem standard(StandardItem which) { return MenuItem::item(which); }

// Services, Hide Others and Show All have no counterpart on Linux and are left out.
kiln::Submenu app_submenu() {
    // About is given the name to show; separators set Hide apart from About and from Quit.
    return {"V_orn",
            {MenuItem::item(StandardItem::About, "Vorn"), separator(), standard(StandardItem::Hide), separator(),
             standard(StandardItem::Quit)}};
}

kiln::Submenu file_submenu(bool multi_window) {
    kiln::Submenu file{"_File", {}};
    // Assigning into the still-empty list puts New Window first; without multi_window, File starts
    // with Close Window.
    if (multi_window) file.items = {MenuItem::command(kNewWindow, "_New Window", "CmdOrCtrl+N"), separator()};
    file.items.insert(file.items.end(),
                      {standard(StandardItem::CloseWindow), separator(),
                       MenuItem::command(kClearCacheRestart, "Clear Cache & _Restart", "CmdOrCtrl+Shift+Backspace")});
    return file;
}

kiln::Submenu edit_submenu(bool enable_find) {
    kiln::Submenu edit{"_Edit",
                       {standard(StandardItem::Undo), standard(StandardItem::Redo), separator(),
                        standard(StandardItem::Cut), standard(StandardItem::Copy), standard(StandardItem::Paste),
                        MenuItem::command(kPasteAndMatchStyle, "Paste and _Match Style", "CmdOrCtrl+Shift+Option+V"),
                        standard(StandardItem::SelectAll), separator()}};
    // Without find, the separator after Select All is followed directly by Copy URL.
    if (enable_find) {
        // The find script answers these keys in the page, after the page's own handlers.
        edit.items.insert(edit.items.end(),
                          {MenuItem::page_key_command(kFind, "_Find", "CmdOrCtrl+F"),
                           MenuItem::page_key_command(kFindNext, "Find Ne_xt", "CmdOrCtrl+G"),
                           MenuItem::page_key_command(kFindPrevious, "Find Pre_vious", "CmdOrCtrl+Shift+G"),
                           separator()});
    }
    // Copy URL is added in either case and always ends the Edit menu.
    edit.items.push_back(MenuItem::command(kCopyUrl, "Copy UR_L", "CmdOrCtrl+L"));
    return edit;
}

// The zoom items are commands whose page functions, zoomIn(), zoomOut() and setZoom('100%'),
// menu_events evaluates.
kiln::Submenu view_submenu() {
    // Ctrl++ (Ctrl+Shift+= on most keyboards) and the keypad's + and - zoom as well.
    return {"_View",
            {MenuItem::command(kReload, "_Reload", "CmdOrCtrl+R"), separator(),
             MenuItem::command(kZoomIn, "Zoom _In", "CmdOrCtrl+=").also_on({"<Primary>plus", "<Primary>KP_Add"}),
             MenuItem::command(kZoomOut, "Zoom _Out", "CmdOrCtrl+-").also_on({"<Primary>KP_Subtract"}),
             MenuItem::command(kZoomReset, "_Actual Size", "CmdOrCtrl+0"), separator(),
             standard(StandardItem::Fullscreen), separator(),
             MenuItem::command(kToggleDevtools, "Toggle _Developer Tools", "CmdOrCtrl+Option+I", false)}};
}

kiln::Submenu navigation_submenu() {
    // These ids lead to history_step and go_home in menu_events.
    return {"_Navigation",
            {MenuItem::command(kGoBack, "_Back", "CmdOrCtrl+["),
             MenuItem::command(kGoForward, "_Forward", "CmdOrCtrl+]"),
             MenuItem::command(kGoHome, "Go _Home", "CmdOrCtrl+Shift+H")}};
}

kiln::Submenu window_submenu() {
    return {"_Window",
            {standard(StandardItem::Minimize), standard(StandardItem::Maximize), separator(),
             MenuItem::command(kAlwaysOnTop, "Toggle Always on _Top"), separator(),
             standard(StandardItem::CloseWindow)}};
}

kiln::Submenu help_submenu() {
    // The label appends kVersionText; choosing the item opens kProjectAddress through the opener.
    return {"_Help", {MenuItem::command(kHelp, std::string("_Built with Vorn V") + kVersionText)}};
}

}

std::vector<kiln::Submenu> app_menus(bool multi_window, bool enable_find,
                                     const std::vector<kiln::MenuItem>& extension_items) {
    // The first five menus are always present, in this order.
    std::vector<kiln::Submenu> menus{app_submenu(), file_submenu(multi_window), edit_submenu(enable_find),
                                     view_submenu(), navigation_submenu()};
    // Extensions sits between Navigation and Window and is left out when it has no items.
    if (!extension_items.empty()) menus.push_back({"E_xtensions", extension_items});
    menus.push_back(window_submenu());
    menus.push_back(help_submenu());
    return menus;
}

Status build_app_menu(const kiln::App& app, bool multi_window, bool enable_find,
                      const std::vector<kiln::MenuItem>& extension_items) {
    // The menus are rebuilt on each call, and set_app_menu's status is returned.
    return kiln::set_app_menu(app, app_menus(multi_window, enable_find, extension_items));
}

}
