#include "platform/passkey/focus_loan.h"

#include <gtk/gtk.h>

#include "util/gobject_data.h"
#include "util/gobject_ptr.h"

namespace vorn::platform {
namespace {

constexpr const char* kBorrowerKey = "vorn-focus-borrower";
constexpr ObjectKey<gint64> kReturningKey{"vorn-focus-returning-until"};
// Long enough for a window manager to hand the focus back, short enough that a switch to
// another program right after does not count.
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

bool returning(GtkWindow* owner) {
    auto* until = attached(owner, kReturningKey);
    return until && g_get_monotonic_time() < *until;
}

void on_dialog_destroy(GtkWidget* dialog, gpointer) {
    GtkWindow* owner = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    if (!owner || !gtk_window_is_active(GTK_WINDOW(dialog))) return;
    attach(owner, kReturningKey, g_get_monotonic_time() + kReturnMicros);
}

}

void lend_focus(GtkWindow* owner, GtkWindow* dialog) {
    if (!owner || !dialog) return;
    g_object_set_data(G_OBJECT(dialog), kBorrowerKey, GINT_TO_POINTER(1));
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), nullptr);
}

bool holds_focus(GtkWindow* window) {
    if (!window) return false;
    return gtk_window_is_active(window) || borrowed_by_active_dialog(window) || returning(window);
}

}
