#include "platform/passkey/presence_dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>

#include "platform/passkey/focus_loan.h"
#include "util/gobject_data.h"

namespace vorn::platform::passkey {
namespace {

enum Response { kCancel = 0, kAllow = 1 };

// One prompt's state, touched only on the main thread.
struct Prompt {
    explicit Prompt(PresenceRequest request) : request(std::move(request)) {}
    PresenceRequest request;
    PresenceLabels labels;
    bool withdrawn = false;
    bool checking = false;
    WeakGObject<GtkWidget> dialog;
    WeakGObject<GtkWidget> password;
    WeakGObject<GtkWidget> spinner;
    WeakGObject<GtkWidget> status;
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

// The line under the field: the spinner and "checking" while a check runs, the word after a
// refused password, or nothing.
void show_status(Prompt& prompt, const std::string& text, bool busy) {
    auto dialog = prompt.dialog.get();
    auto field = prompt.password.get();
    auto spinner = prompt.spinner.get();
    auto status = prompt.status.get();
    if (!dialog || !field || !spinner || !status) return;
    prompt.checking = busy;
    gtk_label_set_text(GTK_LABEL(status.get()), text.c_str());
    gtk_widget_set_visible(status.get(), !text.empty());
    gtk_widget_set_visible(spinner.get(), busy);
    if (busy) gtk_spinner_start(GTK_SPINNER(spinner.get()));
    else gtk_spinner_stop(GTK_SPINNER(spinner.get()));
    gtk_widget_set_sensitive(field.get(), !busy);
    bool typed = gtk_entry_get_text_length(GTK_ENTRY(field.get())) > 0;
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog.get()), kAllow, !busy && typed);
    if (!busy) gtk_widget_grab_focus(field.get());
}

void on_response(GtkWidget* dialog, int response, gpointer data) {
    auto& prompt = *static_cast<std::shared_ptr<Prompt>*>(data);
    auto field = prompt->password.get();
    if (response == kAllow) {
        std::string typed = field ? gtk_entry_get_text(GTK_ENTRY(field.get())) : "";
        if (prompt->checking || typed.empty()) return;
        if (field) clear_field(field.get());
        show_status(*prompt, prompt->labels.checking, true);
        prompt->request.answer(std::move(typed));
        return;
    }
    prompt->request.answer(std::nullopt);
    if (field) clear_field(field.get());
    gtk_widget_destroy(dialog);
}

// Without an answer by then (its window was destroyed), the dialog's end is a refusal.
void on_destroy(GtkWidget*, gpointer data) {
    (*static_cast<std::shared_ptr<Prompt>*>(data))->request.answer(std::nullopt);
}

// Allow stays unavailable, for the button and for Return, while the field is empty.
void on_changed(GtkEditable* field, gpointer dialog) {
    bool typed = gtk_entry_get_text_length(GTK_ENTRY(field)) > 0 && gtk_widget_get_sensitive(GTK_WIDGET(field));
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kAllow, typed);
}

GtkWidget* password_field(GtkWidget* dialog) {
    GtkWidget* field = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(field), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(field), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    g_signal_connect(field, "changed", G_CALLBACK(on_changed), dialog);
    gtk_widget_show(field);
    return field;
}

// The field, then a row for the spinner and the status line, in the dialog's message area.
void add_fields(Prompt& prompt, GtkWidget* dialog) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GtkWidget* field = password_field(dialog);
    gtk_box_pack_start(GTK_BOX(area), field, FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* spinner = gtk_spinner_new();
    GtkWidget* status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status), 0);
    gtk_label_set_line_wrap(GTK_LABEL(status), TRUE);
    gtk_box_pack_start(GTK_BOX(row), spinner, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), status, TRUE, TRUE, 0);
    gtk_widget_set_no_show_all(spinner, TRUE);
    gtk_widget_set_no_show_all(status, TRUE);
    gtk_widget_show(row);
    gtk_box_pack_start(GTK_BOX(area), row, FALSE, FALSE, 0);
    prompt.password.set(field);
    prompt.spinner.set(spinner);
    prompt.status.set(status);
}

void show_prompt(const std::shared_ptr<Prompt>& prompt, GtkWindow* parent) {
    if (prompt->withdrawn) return;
    GtkWidget* dialog = gtk_message_dialog_new(parent,
                                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               headline(prompt->request.reason()).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", prompt->labels.instruction.c_str());
    add_fields(*prompt, dialog);
    gtk_dialog_add_button(GTK_DIALOG(dialog), prompt->labels.cancel.c_str(), kCancel);
    gtk_dialog_add_button(GTK_DIALOG(dialog), prompt->labels.allow.c_str(), kAllow);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAllow);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), kAllow, FALSE);
    connect_owning(dialog, "response", G_CALLBACK(on_response), prompt);
    connect_owning(dialog, "destroy", G_CALLBACK(on_destroy), prompt);
    prompt->dialog.set(dialog);
    lend_focus(parent, GTK_WINDOW(dialog));
    if (auto field = prompt->password.get()) gtk_widget_grab_focus(field.get());
    gtk_window_present(GTK_WINDOW(dialog));
}

// The request is over, but the user is told why before the dialog goes: no field and no Allow,
// the word, and Cancel turned into the button that closes it.
void show_unchecked(Prompt& prompt, GtkWidget* dialog) {
    show_status(prompt, prompt.labels.unchecked, false);
    if (auto field = prompt.password.get()) gtk_widget_hide(field.get());
    if (GtkWidget* allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kAllow)) gtk_widget_hide(allow);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kCancel);
    if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kCancel)) {
        gtk_button_set_label(GTK_BUTTON(close), prompt.labels.close.c_str());
        gtk_widget_grab_focus(close);
    }
}

// After a check: the word and another try, the word that it could not be checked, or the end of
// the dialog.
void on_checked(const std::shared_ptr<Prompt>& prompt, AfterCheck next) {
    auto dialog = prompt->dialog.get();
    if (!dialog) return;
    switch (next) {
    case AfterCheck::TryAgain: return show_status(*prompt, prompt->labels.try_again, false);
    case AfterCheck::Unchecked: return show_unchecked(*prompt, dialog.get());
    case AfterCheck::Over: break;
    }
    prompt->withdrawn = true;
    gtk_widget_destroy(dialog.get());
}

}

PresenceDialog::PresenceDialog(GtkWindow* parent, PresenceLabels labels)
    : parent_(parent), labels_(std::move(labels)) {}

void PresenceDialog::ask(PresenceRequest request) {
    auto prompt = std::make_shared<Prompt>(request);
    prompt->labels = labels_;
    request.on_withdrawn([prompt] {
        prompt->withdrawn = true;
        if (auto dialog = prompt->dialog.get()) gtk_widget_destroy(dialog.get());
    });
    request.on_checked([prompt](AfterCheck next) { on_checked(prompt, next); });
    auto window = parent_.get();
    if (!window) return request.answer(std::nullopt);  // the page's window is gone: no one to ask
    show_prompt(prompt, window.get());
}

}
