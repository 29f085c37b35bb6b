#pragma once

typedef struct _GtkWindow GtkWindow;

namespace vorn::platform {

// A dialog of ours on a window borrows that window's focus: while the dialog has it, and for a
// moment after it closed while the focus travels back, the window still counts as the one the
// user works in. Main thread only.
void lend_focus(GtkWindow* owner, GtkWindow* dialog);

// Whether `window` is the active window, or lent its focus to one of our dialogs.
bool holds_focus(GtkWindow* window);

}
