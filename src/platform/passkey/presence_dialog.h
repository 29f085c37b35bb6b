#pragma once
#include <memory>
#include <string>

#include "platform/passkey/presence.h"
#include "util/weak_gobject.h"

typedef struct _GtkWindow GtkWindow;

namespace vorn::platform::passkey {

struct PresenceLabels {
    std::string instruction;  // under the reason: what to type
    std::string allow;
    std::string cancel;
    std::string checking;   // while the password is being checked
    std::string try_again;  // after a password that was not accepted
    std::string unchecked;  // after a password that could not be checked
    std::string close;      // the one button left then
};

// Asks with a modal dialog on the page's window: the reason as its text, a password field, and
// "Cancel" and "Allow" buttons. Return in the field allows only once something is typed. While
// the password is checked the dialog says so and takes no other; one that is not accepted keeps
// the dialog open with a word and an empty field, until the last try. One that could not be
// checked ends the request at once; the dialog stays to say so, with one button that closes it.
// Escape, closing the dialog
// or its window going away count as a refusal; withdrawing the request closes the dialog.
class PresenceDialog : public PresenceVerifier {
public:
    PresenceDialog(GtkWindow* parent, PresenceLabels labels);

    // Main thread, where the dialog lives.
    void ask(PresenceRequest request) override;

private:
    WeakGObject<GtkWindow> parent_;
    PresenceLabels labels_;
};

}
