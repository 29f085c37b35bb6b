#include "app/dialogs/script_dialogs.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "app/dialogs/dialog_texts.h"
#include "framework/dialog_parent.h"
#include "framework/main_thread.h"
#include "util/gobject_data.h"
#include "util/gobject_ptr.h"
#include "util/log.h"
#include "util/url.h"

namespace vorn::dialogs {

namespace {

constexpr int kFieldWidth = 260;
constexpr int kFieldHeight = 24;

using ScriptDialogPtr = CPtr<WebKitScriptDialog, webkit_script_dialog_unref>;

// Lives on the dialog widget until it is destroyed.
struct Pending {
    Answer answer;
    GtkWidget* field = nullptr;  // owned by the dialog

    void finish(bool accepted) {
        auto once = std::move(answer);
        answer = nullptr;
        if (!once) return;
        std::optional<std::string> text;
        if (field && accepted) text = gtk_entry_get_text(GTK_ENTRY(field));
        once(accepted, std::move(text));
    }
};

GtkWindow* window_of(WebKitWebView* view) {
    if (!view) return nullptr;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return gtk_widget_is_toplevel(toplevel) && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

// The dialog's first label: the page's message.
GtkWidget* message_label(GtkWidget* area) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    GtkWidget* found = nullptr;
    for (GList* item = children; item && !found; item = item->next)
        if (GTK_IS_LABEL(item->data)) found = GTK_WIDGET(item->data);
    g_list_free(children);
    return found;
}

// The field is named by the page's message, which labels it, so a screen reader says what it
// asks for; without a message, by who asks.
GtkWidget* add_field(GtkWidget* dialog, const std::optional<std::string>& default_text, const std::string& name) {
    GtkWidget* field = gtk_entry_new();
    gtk_widget_set_size_request(field, kFieldWidth, kFieldHeight);
    gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    if (default_text) gtk_entry_set_text(GTK_ENTRY(field), default_text->c_str());
    gtk_widget_show(field);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), field, FALSE, FALSE, 0);
    atk_object_set_name(gtk_widget_get_accessible(field), name.c_str());
    if (GtkWidget* label = message_label(area)) gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
    return field;
}

// The host of the document the view's main frame shows, noted when it was committed: neither a
// navigation still pending nor the page's own history calls (same origin only) change it.
struct ShownHost {
    std::string host;
};
constexpr ObjectKey<ShownHost> shown_host_key{"vorn-shown-host"};

void note_shown_host(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    attach(view, shown_host_key, ShownHost{host_of(uri ? uri : "").value_or("")});
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) note_shown_host(view);
}

std::string dialog_title(WebKitWebView* view, common::UiLanguage language) {
    auto* shown = view ? attached(view, shown_host_key) : nullptr;
    if (!shown || shown->host.empty()) return kPageSays.in(language);
    return shown->host + kHostSays.in(language);
}

void on_response(GtkWidget* dialog, int response, gpointer data) {
    static_cast<Pending*>(data)->finish(response == GTK_RESPONSE_OK);
    gtk_widget_destroy(dialog);
}

// A dialog that goes away with its window still owes the page an answer.
void on_destroy(GtkWidget*, gpointer data) { static_cast<Pending*>(data)->finish(false); }

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    Kind kind = type == WEBKIT_SCRIPT_DIALOG_ALERT    ? Kind::Alert
                : type == WEBKIT_SCRIPT_DIALOG_PROMPT ? Kind::Prompt
                                                      : Kind::Confirm;
    std::optional<std::string> message;
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        // OK leaves, like a confirm.
        message = kLeavePageQuestion.in(common::preferred_chinese_variant());
    } else if (const char* text = webkit_script_dialog_get_message(dialog)) {
        message = text;
    }
    std::optional<std::string> default_text;
    if (kind == Kind::Prompt) {
        if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog)) default_text = text;
    }
    // The engine waits for close(); the page's script stays blocked until then.
    auto held = std::make_shared<ScriptDialogPtr>(webkit_script_dialog_ref(dialog));
    present(view, message, default_text, kind, [held, kind](bool accepted, std::optional<std::string> text) {
        auto* answered = held->get();
        if (kind == Kind::Confirm) webkit_script_dialog_confirm_set_confirmed(answered, accepted);
        if (kind == Kind::Prompt && text) webkit_script_dialog_prompt_set_text(answered, text->c_str());
        webkit_script_dialog_close(answered);
    });
    return TRUE;
}

}

void connect_script_dialogs(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // Connected after a load has committed: what the view shows now is that document.
    if (!webkit_web_view_is_loading(view)) note_shown_host(view);
}

void install_script_dialogs(const kiln::Window& window) {
    auto* view = window.webview();
    if (!view) {
        log_line("Failed to access the webview for its script dialogs: window not found");
        return;
    }
    connect_script_dialogs(view);
}

void present(WebKitWebView* view, const std::optional<std::string>& message,
             const std::optional<std::string>& default_text, Kind kind, Answer answer) {
    if (!kiln::is_main_thread()) {
        answer(false, std::nullopt);
        return;
    }
    GtkWindow* parent = window_of(view);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                               message.value_or("").c_str());
    // Like a sheet: it holds its own window only, so Quit, the tray and other windows work.
    kiln::make_modal_to(GTK_WINDOW(dialog), parent);
    auto* pending = &attach(dialog, ObjectKey<Pending>{"vorn-script-dialog"}, Pending{std::move(answer)});
    common::UiLanguage language = common::preferred_chinese_variant();
    // Who is asking, as browsers say it; a screen reader reads the title as the dialog's name
    // and the message as its description.
    const std::string title = dialog_title(view, language);
    if (kind == Kind::Prompt)
        pending->field = add_field(dialog, default_text, message && !message->empty() ? *message : title);

    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    atk_object_set_description(gtk_widget_get_accessible(dialog), message.value_or("").c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), kConfirmButton.in(language), GTK_RESPONSE_OK);
    // Escape closes a GtkDialog with the delete-event response, which counts as this button.
    if (kind != Kind::Alert) gtk_dialog_add_button(GTK_DIALOG(dialog), kCancelButton.in(language), GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending);
    // Return answers through the focused widget: the field (which activates the default) or OK.
    GtkWidget* focus = pending->field ? pending->field
                                      : gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_focus(GTK_WINDOW(dialog), focus);
    gtk_window_present(GTK_WINDOW(dialog));
    gtk_widget_grab_focus(focus);
}

}
