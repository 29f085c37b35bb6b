/*
 * Puts a string on the GTK clipboard, passing its byte length rather than relying on a terminator.
 */
#include "platform/clipboard.h"

#include <gtk/gtk.h>

namespace vorn::platform {

void copy_to_clipboard(const std::string& text) {
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
}

}
