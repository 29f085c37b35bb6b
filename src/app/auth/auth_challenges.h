#pragma once
#include <string_view>

#include "app/auth/sign_in_dialog.h"
#include "app/common/auth_target.h"
#include "framework/window.h"

typedef struct _WebKitWebView WebKitWebView;

// The main window answers two challenges itself, and only for the host of its configured
// address: an HTTP Basic sign-in (asking the user) and a certificate the engine refuses
// (trusted without checking). Every other sign-in goes unanswered, so that the page gets the
// server's answer (never a credential dialog of the engine's); every other certificate failure
// gets the engine's own handling.
namespace vorn::auth {

// Hosts are the same when they match ignoring ASCII case and every trailing "."; a host that is
// empty after that matches nothing.
bool same_host(std::string_view a, std::string_view b);

// Main thread: every window's web view answers sign-in challenges that nothing of its own
// claims without credentials. Safe to call more than once.
void install_default_challenge_handling(WebKitWebView* view);

// Main thread: installs the challenge handling on `view` and loads the target's address
// (with `ignore_certificate_errors`, once the configured host's certificate is trusted).
// `prompt` asks for the sign-in (none: every sign-in is cancelled).
void install_auth_handling(WebKitWebView* view, const common::AuthTarget& target, bool basic_auth,
                           bool ignore_certificate_errors, SignInPrompt prompt);

// Any thread: queues the installation on the main loop for the main window. Without a
// `prompt`, the sign-in dialog on the window asks.
void queue_auth_setup(const kiln::Window& main, const common::AuthTarget& target, bool basic_auth,
                      bool ignore_certificate_errors, SignInPrompt prompt = {});

}
