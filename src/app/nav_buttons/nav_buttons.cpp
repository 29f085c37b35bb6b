/*
 * Builds a linked pair of back and forward buttons into a window's header bar and keeps their
 * sensitivity in step with the web view's back-forward list. install checks for the header bar and
 * the view, makes each button with a chevron and a label in the preferred language, and packs
 * them. It then hands both buttons to the list's changed handler, which recomputes them whenever
 * the history moves. schedule_install defers all of this to the main loop and drops it if the
 * window was destroyed in the meantime.
 */
#include "app/nav_buttons/nav_buttons.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/nav_buttons/chevron.h"
#include "app/navigation/history.h"
#include "app/common/ui_language.h"
#include "framework/main_thread.h"
#include "util/gobject_data.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::nav_buttons {

namespace {

// Three renderings of each label; install chooses one through preferred_chinese_variant.
constexpr common::ThreeForms back_text{"Back", "返回", "上一頁"};
constexpr common::ThreeForms forward_text{"Forward", "前进", "下一頁"};

// The two buttons a back-forward list keeps up to date; lives as long as the list's handler.
struct HistoryButtons {
    GObjectPtr<GtkWidget> back;
    GObjectPtr<GtkWidget> forward;
};

// Each button is enabled exactly when the list has an item on its side. For example, at the first
// page of a session the back item is null, so Back stays disabled.
void follow_history(WebKitBackForwardList* list, HistoryButtons& buttons) {
    gtk_widget_set_sensitive(buttons.back.get(), webkit_back_forward_list_get_back_item(list) != nullptr);
    gtk_widget_set_sensitive(buttons.forward.get(), webkit_back_forward_list_get_forward_item(list) != nullptr);
}

// The added-item and removed-items arguments are ignored; both buttons are recomputed from the
// whole list each time.
void on_history_changed(WebKitBackForwardList* list, WebKitBackForwardListItem*, gpointer, gpointer data) {
    follow_history(list, *static_cast<HistoryButtons*>(data));
}

void on_clicked(GtkButton* button, gpointer data) {
    // Only the back button carries the tag, so its absence means forward. The window comes through
    // the handler data, not through the button.
    bool back = g_object_get_data(G_OBJECT(button), "vorn-nav-back") != nullptr;
    navigation::history_step(*static_cast<kiln::Window*>(data), back);
}

GtkWidget* make_button(const kiln::Window& window, Direction direction, const char* text) {
    GtkWidget* button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(button), make_chevron(direction));
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(button, text);
    atk_object_set_name(gtk_widget_get_accessible(button), text);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_sensitive(button, FALSE);  // until the history says otherwise
    if (direction == Direction::Back) g_object_set_data(G_OBJECT(button), "vorn-nav-back", GINT_TO_POINTER(1));
    connect_owning(button, "clicked", G_CALLBACK(on_clicked), window);
    return button;
}

}

void install(const kiln::Window& window) {
    // A window without a header bar gets no buttons. The log line tells a destroyed window apart
    // from one that has no title bar.
    GtkHeaderBar* header = window.header_bar();
    if (!header) {
        log_line(std::string("Failed to access the window for its navigation buttons: ") +
                 (window.destroyed() ? "window not found" : "the window has no title bar"));
        return;
    }
    WebKitWebView* view = window.webview();
    if (!view) {
        log_line("Failed to access the webview for its navigation buttons: window not found");
        return;
    }
    common::UiLanguage language = common::preferred_chinese_variant();
    GtkWidget* back = make_button(window, Direction::Back, back_text.in(language));
    GtkWidget* forward = make_button(window, Direction::Forward, forward_text.in(language));

    GtkWidget* pair = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(pair), "linked");
    gtk_widget_set_name(pair, "vorn-nav-buttons");
    gtk_container_add(GTK_CONTAINER(pair), back);
    gtk_container_add(GTK_CONTAINER(pair), forward);
    gtk_header_bar_pack_start(header, pair);
    gtk_widget_show_all(pair);

    HistoryButtons buttons{GObjectPtr<GtkWidget>::retain(back), GObjectPtr<GtkWidget>::retain(forward)};
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    // The buttons are set from the current history before the handler is connected, because they
    // start insensitive and the list may already hold entries.
    follow_history(list, buttons);
    connect_owning(list, "changed", G_CALLBACK(on_history_changed), std::move(buttons));
}

void schedule_install(const kiln::Window& window) {
    // The window is captured by value and checked again when the task runs, because it may close
    // between scheduling and the main loop reaching the task.
    kiln::post_to_main([window] {
        if (!window.destroyed()) install(window);
    });
}

}
