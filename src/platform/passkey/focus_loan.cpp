#include "platform/passkey/focus_loan.h"

#include <gtk/gtk.h>

#include "util/gobject_data.h"
#include "util/gobject_ptr.h"

namespace vorn::platform::passkey {
namespace {

constexpr const char* kBorrowerKey = "vorn-focus-borrower";
constexpr const char* kLentByFocusedKey = "vorn-focus-lent-by-focused";
constexpr ObjectKey<gint64> kReturningKey{"vorn-focus-returning-until"};
constexpr ObjectKey<gulong> kWatchKey{"vorn-focus-return-watch"};
// Long enough for a window manager to hand the focus back from our dialog.
constexpr gint64 kReturnMicros = 2 * G_USEC_PER_SEC;

bool borrowed_by_active_dialog(GtkWindow* owner) {
    bool found = false;
    CPtr<GList, g_list_free> toplevels(gtk_window_list_toplevels());
    for (GList* item = toplevels.get(); item && !found; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        found = g_object_get_data(G_OBJECT(window), kBorrowerKey) && gtk_window_get_transient_for(window) == owner &&
                gtk_window_is_active(window);
    }
    return found;
}

// Where the desktop says which window is active (X11), one of another program means the user
// went there. Windows this process made are never foreign, even while GDK is still tearing one
// down.
bool desktop_focus_elsewhere(GtkWindow* owner) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GObjectPtr<GdkWindow> active = adopt_gobject(gdk_screen_get_active_window(gtk_window_get_screen(owner)));
    G_GNUC_END_IGNORE_DEPRECATIONS
    return active && !gdk_window_is_destroyed(active.get()) &&
           gdk_window_get_window_type(active.get()) == GDK_WINDOW_FOREIGN;
}

// The focus is still on its way back from our dialog: nothing else has happened to the window
// since (it was not minimized or hidden, and no other program took the focus).
bool returning(GtkWindow* owner) {
    auto* until = attached(owner, kReturningKey);
    if (!until || g_get_monotonic_time() >= *until) return false;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(owner));
    if (!gtk_widget_get_visible(GTK_WIDGET(owner)) || !surface) return false;
    if (gdk_window_get_state(surface) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) return false;
    return !desktop_focus_elsewhere(owner);
}

// Once the window has had the focus back, or has been minimized, the loan is over.
void end_return(GtkWindow* owner) { attach(owner, kReturningKey, gint64{0}); }

void on_owner_active(GObject* owner, GParamSpec*, gpointer) {
    if (gtk_window_is_active(GTK_WINDOW(owner))) end_return(GTK_WINDOW(owner));
}

gboolean on_owner_state(GtkWidget* owner, GdkEventWindowState* event, gpointer) {
    if (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN))
        end_return(GTK_WINDOW(owner));
    return FALSE;
}

void watch_owner(GtkWindow* owner) {
    if (attached(owner, kWatchKey)) return;
    g_signal_connect(owner, "notify::is-active", G_CALLBACK(on_owner_active), nullptr);
    attach(owner, kWatchKey, g_signal_connect(owner, "window-state-event", G_CALLBACK(on_owner_state), nullptr));
}

// The focus goes back from a dialog that had it, or that was on its way to get it from the
// window the user worked in.
void on_dialog_destroy(GtkWidget* dialog, gpointer) {
    GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    bool had_focus = gtk_window_is_active(GTK_WINDOW(dialog)) || g_object_get_data(G_OBJECT(dialog), kLentByFocusedKey);
    if (!owner || !had_focus) return;
    watch_owner(owner);
    attach(owner, kReturningKey, g_get_monotonic_time() + kReturnMicros);
}

// A dialog that had the focus and lost it while still up: the user went elsewhere.
void on_dialog_active(GObject* dialog, GParamSpec*, gpointer) {
    if (!gtk_window_is_active(GTK_WINDOW(dialog))) g_object_set_data(dialog, kLentByFocusedKey, nullptr);
}

}

void lend_focus(GtkWindow* owner, GtkWindow* dialog) {
    if (!owner || !dialog) return;
    g_object_set_data(G_OBJECT(dialog), kBorrowerKey, GINT_TO_POINTER(1));
    if (holds_focus(owner)) g_object_set_data(G_OBJECT(dialog), kLentByFocusedKey, GINT_TO_POINTER(1));
    g_signal_connect(dialog, "notify::is-active", G_CALLBACK(on_dialog_active), nullptr);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), nullptr);
}

bool holds_focus(GtkWindow* window) {
    if (!window) return false;
    return gtk_window_is_active(window) || borrowed_by_active_dialog(window) || returning(window);
}

}
