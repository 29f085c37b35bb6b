/*
 * Keeps a dialog's modal grab to its parent alone: the parent gets its own window group before the
 * dialog becomes transient for it.
 */
#include "framework/dialog_parent.h"

#include "util/gobject_ptr.h"

namespace vorn::kiln {

void give_own_window_group(GtkWindow* window) {
    if (!window || gtk_window_has_group(window)) return;
    auto group = adopt_gobject(gtk_window_group_new());
    // The window keeps its own reference to the group, so ours can drop at scope end.
    gtk_window_group_add_window(group.get(), window);
}

void make_modal_to(GtkWindow* dialog, GtkWindow* parent) {
    if (parent) {
        give_own_window_group(parent);
        // A transient window joins its parent's group, which bounds the modal grab.
        gtk_window_set_transient_for(dialog, parent);
        gtk_window_set_destroy_with_parent(dialog, TRUE);
        if (auto* application = gtk_window_get_application(parent)) gtk_window_set_application(dialog, application);
    }
    gtk_window_set_modal(dialog, TRUE);
}

}
