#include "app/auth/sign_in_dialog.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <memory>

#include "util/gobject_data.h"
#include "util/gobject_ptr.h"
#include "util/weak_gobject.h"

namespace vorn::auth {
namespace {

enum Response { kSignIn = 1, kCancel = 2 };

// Tied to its field: a screen reader reads the label with the field (and the field's own
// name), and Alt with the underlined letter moves the focus to it.
GtkWidget* field_label(const char* text, GtkWidget* field, const char* name) {
    GtkWidget* label = gtk_label_new_with_mnemonic(text);
    gtk_label_set_xalign(GTK_LABEL(label), 1.0f);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
    atk_object_set_name(gtk_widget_get_accessible(field), name);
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
    gtk_grid_attach(GTK_GRID(grid), field_label("_Username:", fields.username, "Username"), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), fields.username, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), field_label("_Password:", fields.password, "Password"), 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), fields.password, 1, 1, 1, 1);
    gtk_widget_show_all(grid);
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), grid, FALSE, FALSE, 0);
    return fields;
}

void bring_to_front(GtkWindow* dialog) {
    // With the X server's time rather than none, so that a window manager that prevents focus
    // stealing still raises and focuses it.
    guint32 now = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    auto* native = gtk_widget_get_window(GTK_WIDGET(dialog));
    if (native && GDK_IS_X11_WINDOW(native)) now = gdk_x11_get_server_time(native);
#endif
    gtk_window_present_with_time(dialog, now);
}

void on_parent_mapped(GtkWidget* parent, GdkEvent*, gpointer dialog) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
    gtk_window_set_keep_above(GTK_WINDOW(dialog), FALSE);
    bring_to_front(GTK_WINDOW(dialog));
}

// A dialog transient for a window that is not shown yet (the main window before its reveal)
// ends up under it once it is shown. Until then the dialog stands on its own above other
// windows; it becomes the window's own, and comes to the front again, when the window appears.
void attach_to(GtkWindow* dialog, GtkWindow* parent) {
    if (gtk_widget_get_mapped(GTK_WIDGET(parent))) {
        gtk_window_set_transient_for(dialog, parent);
        return;
    }
    gtk_window_set_keep_above(dialog, TRUE);
    g_signal_connect_object(parent, "map-event", G_CALLBACK(on_parent_mapped), dialog, GConnectFlags(0));
    // What being transient would do: the window's end takes the dialog with it.
    g_signal_connect_object(parent, "destroy", G_CALLBACK(gtk_widget_destroy), dialog, G_CONNECT_SWAPPED);
}

void on_dialog_mapped(GtkWidget* dialog, GdkEvent*, gpointer) { bring_to_front(GTK_WINDOW(dialog)); }

// Lives on the dialog until it is destroyed; answers once, as Cancel when the dialog goes
// away unanswered.
struct Pending {
    SignInAnswer answer;
    Fields fields;

    void finish(bool signed_in) {
        auto once = std::move(answer);
        answer = nullptr;
        if (!once) return;
        std::optional<SignInCredentials> credentials;
        if (signed_in)
            credentials = SignInCredentials{gtk_entry_get_text(GTK_ENTRY(fields.username)),
                                            gtk_entry_get_text(GTK_ENTRY(fields.password))};
        once(std::move(credentials));
    }
};
constexpr ObjectKey<Pending> kPendingKey{"vorn-sign-in"};

void on_response(GtkDialog* dialog, int response, gpointer data) {
    static_cast<Pending*>(data)->finish(response == kSignIn);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget*, gpointer data) { static_cast<Pending*>(data)->finish(false); }

void ask(GtkWindow* parent, const SignInTexts& texts, SignInAnswer answer) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(GTK_DIALOG_MODAL), GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_NONE, "%s", texts.message.c_str());
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // The application's keys (Quit) work in the dialog too.
    if (auto* application = gtk_window_get_application(parent))
        gtk_window_set_application(GTK_WINDOW(dialog), application);
    attach_to(GTK_WINDOW(dialog), parent);
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_dialog_mapped), nullptr);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.informative.c_str());
    // Named for the host that asks, in the title bar and for a screen reader alike.
    gtk_window_set_title(GTK_WINDOW(dialog), texts.message.c_str());
    AtkObject* accessible = gtk_widget_get_accessible(dialog);
    atk_object_set_name(accessible, texts.message.c_str());
    atk_object_set_description(accessible, texts.informative.c_str());
    auto* pending = &attach(dialog, kPendingKey, Pending{std::move(answer), add_fields(dialog)});
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Sign In", kSignIn);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", kCancel);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kSignIn);
    gtk_widget_grab_focus(pending->fields.username);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending);
    gtk_widget_show(dialog);
}

}

SignInTexts sign_in_texts(const std::string& host, const std::string& realm, bool retry) {
    if (retry) return {"Couldn't Sign In to " + host, "The username or password was incorrect. Try again."};
    if (realm.empty()) return {"Sign In to " + host, "Enter the username and password for this server."};
    return {"Sign In to " + host, "Enter the username and password for " + realm + "."};
}

SignInPrompt sign_in_dialog(GtkWindow* parent) {
    auto window = std::make_shared<WeakGObject<GtkWindow>>(parent);
    return [window](const SignInTexts& texts, SignInAnswer answer) {
        auto parent = window->get();
        if (!parent) {
            answer(std::nullopt);
            return;
        }
        ask(parent.get(), texts, std::move(answer));
    };
}

}
