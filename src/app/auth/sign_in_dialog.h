#pragma once
#include <functional>
#include <optional>
#include <string>

typedef struct _GtkWindow GtkWindow;

namespace vorn::auth {

// What the sign-in prompt says.
struct SignInTexts {
    std::string message;
    std::string informative;

    bool operator==(const SignInTexts&) const = default;
};

struct SignInCredentials {
    std::string username;
    std::string password;
};

// Called exactly once on the main thread with what the user answered; none when they cancel.
using SignInAnswer = std::function<void(std::optional<SignInCredentials>)>;

// Asks the user to sign in and returns at once; `answer` follows when the user has answered.
// No main loop of its own runs meanwhile, so Quit and signals still end the program. The
// program asks with a dialog; tests answer directly.
using SignInPrompt = std::function<void(const SignInTexts&, SignInAnswer answer)>;

// The texts for a challenge from `host` (as the server gave it) with `realm` (empty when it has
// none), after an earlier failed answer when `retry`.
SignInTexts sign_in_texts(const std::string& host, const std::string& realm, bool retry);

// The real prompt: a modal dialog transient for `parent`, titled and named with the message,
// with a user-name field and a hidden password field, each named and tied to its label, and
// "Sign In" and "Cancel" buttons. Escape, closing it or its window going
// away count as Cancel, and so does asking after the window is gone. The dialog runs no loop
// of its own.
SignInPrompt sign_in_dialog(GtkWindow* parent);

}
