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

// One pending question to the user: their login password, with the reason shown to them.
class PresenceRequest {
public:
    const std::string& reason() const;
    // The user's answer: the password they gave, or none when they refused. The first call
    // counts; later ones and calls after a withdrawal are ignored. Any thread.
    void answer(std::optional<std::string> password) const;
    // Runs `dismiss` once if the request is withdrawn (its context invalidated) before an answer,
    // on the invalidating thread; at once when it already was.
    void on_withdrawn(std::function<void()> dismiss) const;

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
    // Asks for the password and checks it; blocks until the user answered and the check is done.
    // Only Verified lets a key sign.
    Verification verify_user();
    // Fails a pending or later verification and withdraws its prompt.
    void invalidate();
    bool invalidated() const;

private:
    std::shared_ptr<PresenceVerifier> verifier_;
    PasswordCheck check_;
    std::string reason_;
    mutable std::mutex mutex_;
    bool invalidated_ = false;
    std::shared_ptr<PresenceRequest::State> pending_;
};

// A context for this reason; none without a way to ask the user or to check their answer.
std::shared_ptr<AuthContext> auth_context(std::shared_ptr<PresenceVerifier> verifier, PasswordCheck check,
                                          std::string reason);

}
