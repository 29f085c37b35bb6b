#pragma once

typedef struct _GtkWindow GtkWindow;

namespace vorn::kiln {

// Makes `window` the active window, above the others, on the workspace the user is on: shown,
// moved to the current workspace, raised and focused. Where the window manager prevents programs
// from taking the focus, the request goes to it as a taskbar's does, since it always answers a
// user's own request (a dock, the tray, a second launch). Main thread.
void bring_forward(GtkWindow* window);

// Whether `window` is the one the user works in (the window manager's active window, where it
// names one). Main thread.
bool is_active(GtkWindow* window);

// Whether bring_forward can make `window` active: under X11 the window manager answers a
// taskbar's request; under Wayland the compositor alone decides. Main thread.
bool can_bring_forward(GtkWindow* window);

}
