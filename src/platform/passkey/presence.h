#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "util/gobject_ptr.h"
#include "util/result.h"

typedef struct _GCancellable GCancellable;

namespace vorn::platform::passkey {

// How many passwords one prompt takes before it gives up.
inline constexpr int kPasswordTries = 3;

// What a prompt does after a password was checked.
enum class AfterCheck {
    TryAgain,   // it was not accepted, and the user may try again
    Over,       // the request is over: the password was accepted, or the last try was not
    Unchecked,  // it could not be checked: the request is over, and the prompt says so
};

// One pending question to the user: their login password, with the reason shown to them. The
// prompt stays up while an answer is checked; a wrong one lets the user try again. Main thread
// only, like the prompt that asks it.
class PresenceRequest {
public:
    const std::string& reason() const;
    // The user's answer: the password they gave, or none when they refuse (which ends the
    // request, also while an earlier answer is being checked). A password is ignored while an
    // earlier one is being checked; every answer is ignored after the request ended.
    void answer(std::optional<std::string> password) const;
    // Runs `dismiss` once if the request is withdrawn (its context invalidated) before it ended;
    // at once when it already was.
    void on_withdrawn(std::function<void()> dismiss) const;
    // Runs `checked` after each password was checked, with what comes next.
    void on_checked(std::function<void(AfterCheck next)> checked) const;

    struct State;
    explicit PresenceRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Asks the user for their password. The program asks with a modal dialog; tests answer on the
// main loop.
class PresenceVerifier {
public:
    virtual ~PresenceVerifier() = default;
    // Called on the main thread; the answer comes later through the request.
    virtual void ask(PresenceRequest request) = 0;
};

// Whether a password is the user's login password: true or false, or an error naming why it could
// not be checked. May block, so it runs on the runtime's pool.
using PasswordCheck = std::function<Result<bool>(std::string_view password)>;

// Unchecked: a password could not be checked (its line, naming the cause, is written); no other
// try follows, since the next would fail the same way.
enum class Verification { Verified, Refused, WrongPassword, Unchecked, Withdrawn };

// Carries the reason into the prompt of one key operation and verifies the user for it. Main
// thread only: the prompt is answered there, and each password is checked on the runtime's pool
// with its result posted back, so nothing waits for the user.
class AuthContext {
public:
    AuthContext(kiln::App app, std::shared_ptr<PresenceVerifier> verifier, PasswordCheck check, std::string reason);
    AuthContext(const AuthContext&) = delete;
    AuthContext& operator=(const AuthContext&) = delete;

    const std::string& reason() const { return reason_; }
    // Asks for the password and checks it, up to kPasswordTries times or until one cannot be
    // checked; `done` runs later on the main loop with the outcome, never from within this call.
    // Only Verified lets a key sign.
    void verify_user(std::function<void(Verification)> done);
    // Fails a pending or later verification and withdraws its prompt, and cancels cancellable().
    void invalidate();
    bool invalidated() const { return invalidated_; }
    // Cancelled when the context is invalidated: the operation's other asynchronous steps (waiting
    // for the keyring's unlock) end with it.
    GCancellable* cancellable() const { return cancellable_.get(); }

private:
    kiln::App app_;
    std::shared_ptr<PresenceVerifier> verifier_;
    PasswordCheck check_;
    std::string reason_;
    bool invalidated_ = false;
    std::shared_ptr<PresenceRequest::State> pending_;
    GObjectPtr<GCancellable> cancellable_;
};

// A context for this reason; none without a way to ask the user, to check their answer or to
// run the check.
std::shared_ptr<AuthContext> auth_context(kiln::App app, std::shared_ptr<PresenceVerifier> verifier,
                                          PasswordCheck check, std::string reason);

}
