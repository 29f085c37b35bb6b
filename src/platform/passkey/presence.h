#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorn::platform {

// One pending question to the user: "are you there?", with the reason shown to them.
class PresenceRequest {
public:
    const std::string& reason() const;
    // The user's answer; the first call counts, later ones and calls after a withdrawal are ignored.
    // Any thread.
    void answer(bool present) const;
    // Runs `dismiss` once if the request is withdrawn (its context invalidated) before an answer,
    // on the invalidating thread; at once when it already was.
    void on_withdrawn(std::function<void()> dismiss) const;

    struct State;
    explicit PresenceRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

// Asks the user to confirm presence. The program answers with a modal dialog; tests answer directly.
class PresenceVerifier {
public:
    virtual ~PresenceVerifier() = default;
    // Called on a key thread, which then waits for the answer.
    virtual void ask(PresenceRequest request) = 0;
};

// Carries the reason into the prompt of one key operation; made on the main thread, used on a key
// thread, invalidated by a cancel from any thread.
class AuthContext {
public:
    AuthContext(std::shared_ptr<PresenceVerifier> verifier, std::string reason);
    AuthContext(const AuthContext&) = delete;
    AuthContext& operator=(const AuthContext&) = delete;

    const std::string& reason() const { return reason_; }
    // Blocks until the user answers; false when refused or when the context is (or gets) invalidated.
    bool wait_for_presence();
    // Fails a pending or later wait and withdraws its prompt.
    void invalidate();
    bool invalidated() const;

private:
    std::shared_ptr<PresenceVerifier> verifier_;
    std::string reason_;
    mutable std::mutex mutex_;
    bool invalidated_ = false;
    std::shared_ptr<PresenceRequest::State> pending_;
};

// A context for this reason; none without a way to ask the user.
std::shared_ptr<AuthContext> auth_context(std::shared_ptr<PresenceVerifier> verifier, std::string reason);

}
