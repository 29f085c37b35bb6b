#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn::platform {

// How many passwords one prompt takes before it gives up.
inline constexpr int kPasswordTries = 3;

// One pending question to the user: their login password, with the reason shown to them. The
// prompt stays up while an answer is checked; a wrong one lets the user try again.
class PresenceRequest {
public:
    const std::string& reason() const;
    // The user's answer: the password they gave, or none when they refuse (which ends the
    // request). Ignored while an earlier answer is being checked, after the request ended and
    // after a withdrawal. Any thread.
    void answer(std::optional<std::string> password) const;
    // Runs `dismiss` once if the request is withdrawn (its context invalidated) before it ended,
    // on the invalidating thread; at once when it already was.
    void on_withdrawn(std::function<void()> dismiss) const;
    // Runs `checked` on the checking thread after each password was checked: with true when it
    // was not accepted and the user may try again, with false when the request is over (the
    // password was accepted, or the last try failed).
    void on_checked(std::function<void(bool again)> checked) const;

    struct State;
    explicit PresenceRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Asks the user for their password. The program asks with a modal dialog; tests answer directly.
class PresenceVerifier {
public:
    virtual ~PresenceVerifier() = default;
    // Called on a key thread, which then waits for the answer.
    virtual void ask(PresenceRequest request) = 0;
};

// Whether a password is the user's login password; the error says why not. May block.
using PasswordCheck = std::function<Status(std::string_view password)>;

enum class Verification { Verified, Refused, WrongPassword, Withdrawn };

// Carries the reason into the prompt of one key operation; made on the main thread, used on a key
// thread, invalidated by a cancel from any thread.
class AuthContext {
public:
    AuthContext(std::shared_ptr<PresenceVerifier> verifier, PasswordCheck check, std::string reason);
    AuthContext(const AuthContext&) = delete;
    AuthContext& operator=(const AuthContext&) = delete;

    const std::string& reason() const { return reason_; }
    // Asks for the password and checks it, up to kPasswordTries times; blocks until the user
    // answered and the checks are done. Only Verified lets a key sign.
    Verification verify_user();
    // Fails a pending or later verification and withdraws its prompt.
    void invalidate();
    bool invalidated() const;

private:
    std::shared_ptr<PresenceVerifier> verifier_;
    PasswordCheck check_;
    std::string reason_;
    // The answer to check, or how the request ended without one.
    std::optional<Verification> next_answer(PresenceRequest::State& state, std::string& password) const;

    mutable std::mutex mutex_;
    bool invalidated_ = false;
    std::shared_ptr<PresenceRequest::State> pending_;
};

// A context for this reason; none without a way to ask the user or to check their answer.
std::shared_ptr<AuthContext> auth_context(std::shared_ptr<PresenceVerifier> verifier, PasswordCheck check,
                                          std::string reason);

}
