#include "app/window/tab_bar.h"

#include <gtk/gtk.h>

#include <mutex>
#include <optional>

#include "app/common/ui_language.h"
#include "app/window/windows.h"
#include "util/log.h"

namespace vorn::window {

namespace {
// The button opens another window of the program, as the tray's item of that name does.
constexpr common::ThreeForms kNewWindowButton{"New Window", "新建窗口", "新增視窗"};

std::mutex slot_mutex;
std::optional<kiln::App> tab_bar_app;  // first writer wins

void on_new_tab(GtkButton*, gpointer) {
    std::optional<kiln::App> app;
    {
        std::lock_guard lock(slot_mutex);
        app = tab_bar_app;
    }
    if (!app) {
        log_line("The tab bar + button fired before the app handle was ready.");
        return;
    }
    open_additional_window_safe(*app);
}
}

void remember_tab_bar_app(const kiln::App& app) {
    std::lock_guard lock(slot_mutex);
    if (!tab_bar_app) tab_bar_app = app;
}

void install_new_tab_action(const kiln::Window& window) {
    auto* header = window.header_bar();
    if (!header) {
        log_line(std::string("Failed to access the window for its tab bar: ") +
                 (window.destroyed() ? "window not found" : "the window has no title bar"));
        return;
    }
    auto* button = gtk_button_new_from_icon_name("tab-new-symbolic", GTK_ICON_SIZE_BUTTON);
    // An icon alone says nothing to a screen reader: the name is the tooltip's text.
    const char* name = kNewWindowButton.in(common::preferred_chinese_variant());
    gtk_widget_set_tooltip_text(button, name);
    atk_object_set_name(gtk_widget_get_accessible(button), name);
    g_signal_connect(button, "clicked", G_CALLBACK(on_new_tab), nullptr);
    gtk_header_bar_pack_end(header, button);
    gtk_widget_show(button);
}

}
