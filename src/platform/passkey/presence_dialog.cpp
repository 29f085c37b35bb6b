#include "platform/passkey/presence_dialog.h"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>

#include "framework/main_thread.h"
#include "util/gobject_data.h"

namespace vorn::platform {
namespace {

enum Response { kCancel = 0, kAllow = 1 };

// One prompt's state, touched only on the main thread.
struct Prompt {
    explicit Prompt(PresenceRequest request) : request(std::move(request)) {}
    PresenceRequest request;
    bool withdrawn = false;
    WeakRef<GtkWidget> dialog;
};

std::string headline(std::string reason) {
    if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    return reason;
}

void on_response(GtkWidget* dialog, int response, gpointer data) {
    auto* prompt = static_cast<std::shared_ptr<Prompt>*>(data);
    (*prompt)->request.answer(response == kAllow);
    gtk_widget_destroy(dialog);
}

// Without an answer by then (its window was destroyed), the dialog's end is a refusal.
void on_destroy(GtkWidget*, gpointer data) {
    (*static_cast<std::shared_ptr<Prompt>*>(data))->request.answer(false);
}

void show_prompt(const std::shared_ptr<Prompt>& prompt, GtkWindow* parent, const PresenceLabels& labels) {
    if (prompt->withdrawn) return;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               headline(prompt->request.reason()).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels.cancel.c_str(), kCancel);
    gtk_dialog_add_button(GTK_DIALOG(dialog), labels.allow.c_str(), kAllow);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAllow);
    connect_owning(dialog, "response", G_CALLBACK(on_response), prompt);
    connect_owning(dialog, "destroy", G_CALLBACK(on_destroy), prompt);
    prompt->dialog.set(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

}

PresenceDialog::PresenceDialog(GtkWindow* parent, PresenceLabels labels)
    : parent_(std::make_shared<WeakRef<GtkWindow>>(parent)), labels_(std::move(labels)) {}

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
            prompt->request.answer(false);  // the page's window is gone: no one to ask
            return;
        }
        show_prompt(prompt, window.get(), labels);
    });
}

}
