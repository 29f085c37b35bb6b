#include "platform/passkey/presence_dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>

#include "framework/main_thread.h"
#include "platform/passkey/focus_loan.h"
#include "util/gobject_data.h"

namespace vorn::platform {
namespace {

enum Response { kCancel = 0, kAllow = 1 };

// One prompt's state, touched only on the main thread.
struct Prompt {
    explicit Prompt(PresenceRequest request) : request(std::move(request)) {}
    PresenceRequest request;
    bool withdrawn = false;
    WeakGObject<GtkWidget> dialog;
    WeakGObject<GtkWidget> password;
};

std::string headline(std::string reason) {
    if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    return reason;
}

// Wipes what the field's buffer held.
void clear_field(GtkWidget* field) {
    GtkEntryBuffer* buffer = gtk_entry_get_buffer(GTK_ENTRY(field));
    gtk_entry_buffer_delete_text(buffer, 0, -1);
}

void on_response(GtkWidget* dialog, int response, gpointer data) {
    auto& prompt = *static_cast<std::shared_ptr<Prompt>*>(data);
    auto field = prompt->password.get();
    std::string typed = field ? gtk_entry_get_text(GTK_ENTRY(field.get())) : "";
    if (response == kAllow && !typed.empty()) prompt->request.answer(std::move(typed));
    else prompt->request.answer(std::nullopt);
    if (field) clear_field(field.get());
    gtk_widget_destroy(dialog);
}

// Without an answer by then (its window was destroyed), the dialog's end is a refusal.
void on_destroy(GtkWidget*, gpointer data) {
    (*static_cast<std::shared_ptr<Prompt>*>(data))->request.answer(std::nullopt);
}

// Allow stays unavailable, for the button and for Return, while the field is empty.
void on_changed(GtkEditable* field, gpointer dialog) {
    bool typed = gtk_entry_get_text_length(GTK_ENTRY(field)) > 0;
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kAllow, typed);
}

GtkWidget* password_field(GtkWidget* dialog) {
    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(field), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(field), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    g_signal_connect(field, "changed", G_CALLBACK(on_changed), dialog);
    gtk_widget_show(field);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), field, FALSE, FALSE, 0);
    return field;
}

void show_prompt(const std::shared_ptr<Prompt>& prompt, GtkWindow* parent, const PresenceLabels& labels) {
    if (prompt->withdrawn) return;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               headline(prompt->request.reason()).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", labels.instruction.c_str());
    GtkWidget* field = password_field(dialog);
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels.cancel.c_str(), kCancel);
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels.allow.c_str(), kAllow);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAllow);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kAllow, FALSE);
    connect_owning(dialog, "response", G_CALLBACK(on_response), prompt);
    connect_owning(dialog, "destroy", G_CALLBACK(on_destroy), prompt);
    prompt->dialog.set(dialog);
    prompt->password.set(field);
    lend_focus(parent, GTK_WINDOW(dialog));
    gtk_widget_grab_focus(field);
    gtk_window_present(GTK_WINDOW(dialog));
}

}

PresenceDialog::PresenceDialog(GtkWindow* parent, PresenceLabels labels)
    : parent_(std::make_shared<WeakGObject<GtkWindow>>(parent)), labels_(std::move(labels)) {}

void PresenceDialog::ask(PresenceRequest request) {
    auto prompt = std::make_shared<Prompt>(request);
    request.on_withdrawn([prompt] {
        kiln::post_to_main([prompt] {
            prompt->withdrawn = true;
            if (auto dialog = prompt->dialog.get()) gtk_widget_destroy(dialog.get());
        });
    });
    kiln::post_to_main([prompt, parent = parent_, labels = labels_] {
        auto window = parent->get();
        if (!window) {
            prompt->request.answer(std::nullopt);  // the page's window is gone: no one to ask
            return;
        }
        show_prompt(prompt, window.get(), labels);
    });
}

}
