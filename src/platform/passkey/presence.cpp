#include "platform/passkey/presence.h"

#include <openssl/crypto.h>

namespace vorn::platform {

struct PresenceRequest::State {
    std::string reason;
    std::mutex mutex;
    std::condition_variable settled;
    bool answered = false;
    std::optional<std::string> password;
    bool withdrawn = false;
    std::function<void()> dismiss;
};

const std::string& PresenceRequest::reason() const { return state_->reason; }

void PresenceRequest::answer(std::optional<std::string> password) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->answered || state_->withdrawn) {
            if (password) OPENSSL_cleanse(password->data(), password->size());
            return;
        }
        state_->answered = true;
        state_->password = std::move(password);
    }
    state_->settled.notify_all();
}

void PresenceRequest::on_withdrawn(std::function<void()> dismiss) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->withdrawn) {
        state_->dismiss = std::move(dismiss);
        return;
    }
    lock.unlock();
    if (dismiss) dismiss();
}

AuthContext::AuthContext(std::shared_ptr<PresenceVerifier> verifier, PasswordCheck check, std::string reason)
    : verifier_(std::move(verifier)), check_(std::move(check)), reason_(std::move(reason)) {}

Verification AuthContext::verify_user() {
    auto state = std::make_shared<PresenceRequest::State>();
    state->reason = reason_;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return Verification::Withdrawn;
        pending_ = state;
    }
    verifier_->ask(PresenceRequest(state));
    std::optional<std::string> password;
    bool withdrawn = false;
    {
        std::unique_lock lock(state->mutex);
        state->settled.wait(lock, [&] { return state->answered || state->withdrawn; });
        withdrawn = state->withdrawn;
        password = std::move(state->password);
    }
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }
    Verification outcome = withdrawn ? Verification::Withdrawn : !password ? Verification::Refused
                            : check_(*password)                     ? Verification::Verified
                                                                    : Verification::WrongPassword;
    if (password) OPENSSL_cleanse(password->data(), password->size());
    // A cancel while the password was being checked still wins.
    return invalidated() ? Verification::Withdrawn : outcome;
}

void AuthContext::invalidate() {
    std::shared_ptr<PresenceRequest::State> pending;
    {
        std::lock_guard lock(mutex_);
        invalidated_ = true;
        pending = std::move(pending_);
    }
    if (!pending) return;
    std::function<void()> dismiss;
    {
        std::lock_guard lock(pending->mutex);
        if (pending->answered) return;  // answered already; the waiter still sees the invalidation
        pending->withdrawn = true;
        dismiss = std::move(pending->dismiss);
    }
    pending->settled.notify_all();
    if (dismiss) dismiss();
}

bool AuthContext::invalidated() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
}

std::shared_ptr<AuthContext> auth_context(std::shared_ptr<PresenceVerifier> verifier, PasswordCheck check,
                                          std::string reason) {
    if (!verifier || !check) return nullptr;
    return std::make_shared<AuthContext>(std::move(verifier), std::move(check), std::move(reason));
}

}
