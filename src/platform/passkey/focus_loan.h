#pragma once

typedef struct _GtkWindow GtkWindow;

namespace vorn::platform::passkey {

// A dialog of ours on a window borrows that window's focus: while the dialog has it, and for a
// moment after it closed while the focus travels back, the window still counts as the one the
// user works in. That moment ends as soon as the window is minimized or hidden, has had the
// focus back, or another program's window is the active one. Main thread only.
void lend_focus(GtkWindow* owner, GtkWindow* dialog);

// Whether `window` is the active window, or lent its focus to one of our dialogs.
bool holds_focus(GtkWindow* window);

}
