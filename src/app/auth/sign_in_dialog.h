#pragma once
#include "app/auth/sign_in_prompt.h"

typedef struct _GtkWindow GtkWindow;

namespace vorn::auth {

// The real prompt: a modal dialog transient for `parent` with a user-name field and a hidden
// password field, and "Sign In" and "Cancel" buttons. Escape, closing it or its window going
// away count as Cancel, and so does asking after the window is gone. The dialog runs no loop
// of its own.
SignInPrompt sign_in_dialog(GtkWindow* parent);

}
