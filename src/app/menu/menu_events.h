#pragma once
#include <functional>
#include <optional>
#include <string>

#include "framework/app.h"

typedef struct _WebKitWebView WebKitWebView;

namespace vorn::menu {

// What the handler does outside the page; the real ones by default, fakes in tests.
struct MenuServices {
    // Clears all website data of the view's store; `done` runs on the main thread with the outcome.
    std::function<void(WebKitWebView*, std::function<void(bool cleared)>)> clear_website_data;
    // Starts the program again with the same executable and arguments; returns only on failure.
    std::function<void()> restart;
    std::function<void(const std::string&)> copy_text;
    // Hands "extension_settings:<id>" items to the extension host.
    std::function<void(const kiln::App&, const std::string& extension_id)> open_extension_settings;
};
MenuServices real_menu_services();

// The focused webview window, else the main window "vorn", else none.
std::optional<kiln::Window> target_window(const kiln::App& app);
std::optional<kiln::Window> main_window_entry(const kiln::App& app);

// Carries out the program's menu items; failures are silent. Main thread.
void handle_menu_event(const kiln::App& app, const std::string& id, const MenuServices& services);

}
