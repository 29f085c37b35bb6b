#include "platform/passkey/sheet.h"
#include <gtk/gtk.h>

#include <algorithm>

#include "platform/passkey/focus_loan.h"
#include "util/gobject_data.h"
#include "util/gobject_ptr.h"

namespace vorn::platform::passkey {
namespace {

constexpr int kChoiceWidth = 300;
constexpr int kChoiceRowsShown = 8;
constexpr int kChoiceRowHeight = 26;

// A list of any length: the store is filled before the view sees it, and rows of one fixed height
// are laid out only where they show, so thousands open at once. Typing finds a row by its start.
GtkWidget* choice_list(const std::vector<std::string>& rows, GtkWidget** view_out) {
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (const auto& row : rows) gtk_list_store_insert_with_values(store, nullptr, -1, 0, row.c_str(), -1);
    GtkWidget* view = gtk_tree_view_new();
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text", 0,
                                                                         nullptr);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), TRUE);
    gtk_tree_view_set_search_column(GTK_TREE_VIEW(view), 0);
    gtk_tree_view_set_model(GTK_TREE_VIEW(view), GTK_TREE_MODEL(store));
    g_object_unref(store);
    GtkTreePath* first = gtk_tree_path_new_first();
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), first, nullptr, FALSE);
    gtk_tree_path_free(first);

    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
    int shown = static_cast<int>(std::min<std::size_t>(rows.size(), kChoiceRowsShown));
    gtk_widget_set_size_request(scrolled, kChoiceWidth, shown * kChoiceRowHeight + 4);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_widget_set_halign(scrolled, GTK_ALIGN_CENTER);
    gtk_widget_show_all(scrolled);
    *view_out = view;
    return scrolled;
}

// The selected row's number; none when no row is selected.
std::optional<int> selected_row(GtkWidget* view) {
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model, &row))
        return std::nullopt;
    GtkTreePath* path = gtk_tree_model_get_path(model, &row);
    int index = path ? gtk_tree_path_get_indices(path)[0] : -1;
    gtk_tree_path_free(path);
    if (index < 0) return std::nullopt;
    return index;
}

bool is_return(guint keyval) {
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// The widgets Tab goes round, in order: the choice list, then the buttons.
std::vector<GtkWidget*> focus_ring(GtkWidget* dialog, GtkWidget* choices) {
    std::vector<GtkWidget*> ring{choices};
    for (int response = 0;; ++response) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        if (!button) break;
        ring.push_back(button);
    }
    return ring;
}

bool inside(GtkWidget* focus, GtkWidget* widget) {
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

// Return on the choice list chooses its row, as the first button does, instead of opening it;
// Tab and Shift+Tab go round the list and the buttons, whatever their places on screen.
gboolean on_key_press(GtkWidget* dialog, GdkEventKey* event, gpointer choices) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (is_return(event->keyval) && inside(focus, GTK_WIDGET(choices))) {
        gtk_dialog_response(GTK_DIALOG(dialog), 0);
        return TRUE;
    }
    bool forward = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab;
    bool backward = event->keyval == GDK_KEY_ISO_Left_Tab;
    if (!forward && !backward) return FALSE;
    auto ring = focus_ring(dialog, GTK_WIDGET(choices));
    std::size_t at = 0;
    while (at < ring.size() && !inside(focus, ring[at])) ++at;
    std::size_t next = at == ring.size() ? 0 : forward ? (at + 1) % ring.size() : (at + ring.size() - 1) % ring.size();
    gtk_widget_grab_focus(ring[next]);
    return TRUE;
}

// A row activated (double-clicked, or Return in the list's type-to-find field) is chosen as the
// first button chooses it.
void on_row_activated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
}

// The list, when there is one, starts with the focus (arrow keys choose a row, Return takes it);
// else the first button.
void keyboard_order(GtkWidget* dialog, GtkWidget* choices) {
    if (choices) {
        g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key_press), choices);
        g_signal_connect(choices, "row-activated", G_CALLBACK(on_row_activated), dialog);
        gtk_widget_grab_focus(choices);
    } else if (GtkWidget* first = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 0)) {
        gtk_widget_grab_focus(first);
    }
}

}

std::shared_ptr<Sheet> Sheet::create(GtkWindow* parent, SheetContent content, std::function<void(SheetOutcome)> on_end) {
    std::shared_ptr<Sheet> sheet(new Sheet);
    sheet->on_end_ = std::move(on_end);
    sheet->parent_.set(parent);
    GtkWidget* dialog = gtk_message_dialog_new(parent,
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", content.title.c_str());
    if (content.informative)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", content.informative->c_str());
    if (!content.choices.empty()) {
        GtkWidget* view = nullptr;
        GtkWidget* choices = choice_list(content.choices, &view);
        sheet->choices_ = GObjectPtr<GtkWidget>::retain(choices);
        sheet->rows_ = GObjectPtr<GtkWidget>::retain(view);
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        gtk_box_pack_start(GTK_BOX(area), choices, FALSE, FALSE, 0);
    }
    // Button i answers the response i; the first one is the default.
    for (std::size_t i = 0; i < content.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), content.buttons[i].c_str(), static_cast<int>(i));
    if (!content.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    keyboard_order(dialog, sheet->rows_.get());
    lend_focus(parent, GTK_WINDOW(dialog));
    // The dialog keeps its sheet alive; the sheet only watches the dialog.
    attach(dialog, ObjectKey<std::shared_ptr<Sheet>>{"vorn-sheet"}, sheet);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), sheet.get());
    sheet->dialog_.set(dialog);
    return sheet;
}

void Sheet::show() {
    if (auto dialog = dialog_.get()) gtk_window_present(GTK_WINDOW(dialog.get()));
}

void Sheet::end() {
    auto keep = shared_from_this();
    finish(false);
}

bool Sheet::stale() const {
    auto parent = parent_.get();
    if (!parent) return true;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(parent.get()));
    bool minimized = surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
    return !gtk_widget_get_visible(GTK_WIDGET(parent.get())) && !minimized;
}

void Sheet::on_response(GtkWidget*, int response, gpointer data) {
    auto sheet = static_cast<Sheet*>(data)->shared_from_this();
    sheet->finish(response == 0);
}

void Sheet::finish(bool first_button) {
    if (ended_) return;
    ended_ = true;
    SheetOutcome outcome{first_button, std::nullopt};
    auto dialog = dialog_.get();
    if (dialog && rows_) outcome.choice = selected_row(rows_.get());
    choices_.reset();
    rows_.reset();
    if (dialog) gtk_widget_destroy(dialog.get());
    if (auto on_end = std::move(on_end_)) on_end(outcome);
}

}
