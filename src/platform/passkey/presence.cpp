#include "platform/passkey/presence.h"

#include <openssl/crypto.h>

namespace vorn::platform {

struct PresenceRequest::State {
    std::string reason;
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<std::string> password;  // given, not yet taken for checking
    bool checking = false;
    bool refused = false;
    bool withdrawn = false;
    bool over = false;
    std::function<void()> dismiss;
    std::function<void(bool)> checked;
};

namespace {

void wipe(std::optional<std::string>& password) {
    if (password) OPENSSL_cleanse(password->data(), password->size());
    password.reset();
}

}

const std::string& PresenceRequest::reason() const { return state_->reason; }

void PresenceRequest::answer(std::optional<std::string> password) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->over || state_->withdrawn || state_->refused || (password && (state_->checking || state_->password))) {
            wipe(password);
            return;
        }
        if (password) state_->password = std::move(password);
        else state_->refused = true;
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

void PresenceRequest::on_checked(std::function<void(bool again)> checked) const {
    std::lock_guard lock(state_->mutex);
    state_->checked = std::move(checked);
}

AuthContext::AuthContext(std::shared_ptr<PresenceVerifier> verifier, PasswordCheck check, std::string reason)
    : verifier_(std::move(verifier)), check_(std::move(check)), reason_(std::move(reason)) {}

std::optional<Verification> AuthContext::next_answer(PresenceRequest::State& state, std::string& password) const {
    std::unique_lock lock(state.mutex);
    state.settled.wait(lock, [&] { return state.password || state.refused || state.withdrawn; });
    if (state.withdrawn) return Verification::Withdrawn;
    if (state.refused) return Verification::Refused;
    password = std::move(*state.password);
    state.password.reset();
    state.checking = true;
    return std::nullopt;
}

Verification AuthContext::verify_user() {
    auto state = std::make_shared<PresenceRequest::State>();
    state->reason = reason_;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return Verification::Withdrawn;
        pending_ = state;
    }
    verifier_->ask(PresenceRequest(state));
    Verification outcome = Verification::WrongPassword;
    for (int attempt = 1; attempt <= kPasswordTries; ++attempt) {
        std::string password;
        if (auto ended = next_answer(*state, password)) {
            outcome = *ended;
            break;
        }
        bool accepted = check_(password).ok();
        OPENSSL_cleanse(password.data(), password.size());
        std::function<void(bool)> checked;
        bool again = !accepted && attempt < kPasswordTries;
        {
            std::lock_guard lock(state->mutex);
            state->checking = false;
            // A cancel or a refusal while the password was being checked still wins.
            if (state->withdrawn || state->refused) {
                outcome = state->withdrawn ? Verification::Withdrawn : Verification::Refused;
                break;
            }
            state->over = !again;
            checked = state->checked;
        }
        if (checked) checked(again);
        if (accepted) outcome = Verification::Verified;
        if (!again) break;
    }
    // The prompt's hooks hold the prompt, which holds the request: let go of them.
    std::function<void()> dismiss;
    std::function<void(bool)> checked;
    {
        std::lock_guard lock(state->mutex);
        state->over = true;
        wipe(state->password);
        dismiss = std::move(state->dismiss);
        checked = std::move(state->checked);
    }
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }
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
        if (pending->over) return;  // ended already; the waiter still sees the invalidation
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
