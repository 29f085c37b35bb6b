#include "app/auth/sign_in_dialog.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/passkey/weak_ref.h"
#include "util/gobject_ptr.h"

namespace vorn {
namespace {

enum Response { kSignIn = 1, kCancel = 2 };

GtkWidget* field_label(const char* text) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
    return label;
}

GtkWidget* field_entry(bool hidden) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 28);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    if (hidden) {
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
        gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    }
    return entry;
}

struct Fields {
    GtkWidget* username;
    GtkWidget* password;
};

Fields add_fields(GtkWidget* dialog) {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    Fields fields{field_entry(false), field_entry(true)};
    gtk_grid_attach(GTK_GRID(grid), field_label("Username:"), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), fields.username, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), field_label("Password:"), 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), fields.password, 1, 1, 1, 1);
    gtk_widget_show_all(grid);
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), grid, FALSE, FALSE, 0);
    return fields;
}

std::optional<SignInCredentials> ask(GtkWindow* parent, const SignInTexts& texts) {
    // Held so that the fields can still be read when the window's end takes the dialog with it.
    auto dialog = GObjectPtr<GtkWidget>::retain(
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", texts.message.c_str()));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog.get()), "%s", texts.informative.c_str());
    Fields fields = add_fields(dialog.get());
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "Sign In", kSignIn);
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "Cancel", kCancel);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), kSignIn);
    gtk_widget_grab_focus(fields.username);

    int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
    std::optional<SignInCredentials> answer;
    if (response == kSignIn) {
        answer = SignInCredentials{gtk_entry_get_text(GTK_ENTRY(fields.username)),
                                   gtk_entry_get_text(GTK_ENTRY(fields.password))};
    }
    gtk_widget_destroy(dialog.get());
    return answer;
}

}

SignInPrompt sign_in_dialog(GtkWindow* parent) {
    auto window = std::make_shared<platform::WeakRef<GtkWindow>>(parent);
    return [window](const SignInTexts& texts) -> std::optional<SignInCredentials> {
        auto parent = window->get();
        if (!parent) return std::nullopt;
        return ask(parent.get(), texts);
    };
}

}
