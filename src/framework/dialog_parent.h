#pragma once
#include <gtk/gtk.h>

namespace vorn::kiln {

// Makes `dialog` modal to `parent` alone and destroyed with it: the other windows, the tray
// and the application's keys (Quit among them, also pressed in the dialog) keep working.
// Main thread.
void make_modal_to(GtkWindow* dialog, GtkWindow* parent);

// Gives a top-level window a window group of its own, so that a dialog modal to it holds
// no other window. Main thread.
void give_own_window_group(GtkWindow* window);

}
