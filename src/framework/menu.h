#pragma once
#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "util/result.h"

namespace vorn::kiln {

// Items whose title, action and shortcut the framework supplies.
enum class StandardItem {
    About,
    Hide,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Fullscreen,
    Minimize,
    Maximize
};

// Titles mark their mnemonic with "_" before the key's letter ("_File"); "__" is an underscore.
// A text from elsewhere (an extension's name) goes through literal_title first.
struct MenuItem {
    enum class Kind { Command, Standard, Separator };
    Kind kind = Kind::Separator;
    std::string id;           // commands: what the menu-event handler receives
    std::string title;        // standard items: replaces the default title when not empty
    std::string accelerator;  // commands: "CmdOrCtrl+Shift+G" and the like; empty for none
    bool enabled = true;
    StandardItem standard = StandardItem::About;
    // The page answers the accelerator's key itself; the menu only shows it.
    bool key_left_to_page = false;
    // Further keys, in GTK's form ("<Primary>KP_Add"), that fire the item too; not shown.
    std::vector<std::string> alias_keys;

    static MenuItem command(std::string id, std::string title, std::string accelerator = "", bool enabled = true) {
        return {Kind::Command, std::move(id), std::move(title), std::move(accelerator), enabled};
    }
    static MenuItem page_key_command(std::string id, std::string title, std::string accelerator) {
        MenuItem item = command(std::move(id), std::move(title), std::move(accelerator));
        item.key_left_to_page = true;
        return item;
    }
    static MenuItem item(StandardItem which, std::string title = "") {
        return {Kind::Standard, "", std::move(title), "", true, which};
    }
    static MenuItem separator() { return {}; }
    MenuItem& also_on(std::vector<std::string> keys) {
        alias_keys = std::move(keys);
        return *this;
    }
};

// `text` as a title that shows as it stands, without a mnemonic.
std::string literal_title(const std::string& text);

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

// Receives the identifier of every activated command item, on the main thread.
using MenuEventHandler = std::function<void(App, const std::string& id)>;

// The action every enabled command item activates, with its identifier as the string target;
// disabled items point at an action that stays disabled.
inline constexpr const char* kMenuAction = "menu";
inline constexpr const char* kDisabledMenuAction = "menu-disabled";

// Sets the bar of `menus` as the application's menu bar, with the standard items' actions and
// the command items' accelerators. Main thread. Fails on an accelerator that does not read.
Status set_app_menu(const App& app, const std::vector<Submenu>& menus);
// From now on every activated command item reaches `handler`. Main thread.
void on_menu_event(const App& app, MenuEventHandler handler);

// The GTK form of an accelerator in the framework's notation: "CmdOrCtrl+Shift+G" gives
// "<Shift><Control>g" ("CmdOrCtrl" is Control here).
Result<std::string> gtk_accelerator(const std::string& accelerator);

}
