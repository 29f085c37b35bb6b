#include "platform/passkey/presence.h"

namespace vorn::platform {

struct PresenceRequest::State {
    std::string reason;
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<bool> answer;
    bool withdrawn = false;
    std::function<void()> dismiss;
};

const std::string& PresenceRequest::reason() const { return state_->reason; }

void PresenceRequest::answer(bool present) const {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->answer || state_->withdrawn) return;
        state_->answer = present;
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

AuthContext::AuthContext(std::shared_ptr<PresenceVerifier> verifier, std::string reason)
    : verifier_(std::move(verifier)), reason_(std::move(reason)) {}

bool AuthContext::wait_for_presence() {
    auto state = std::make_shared<PresenceRequest::State>();
    state->reason = reason_;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return false;
        pending_ = state;
    }
    verifier_->ask(PresenceRequest(state));
    bool present = false;
    {
        std::unique_lock lock(state->mutex);
        state->settled.wait(lock, [&] { return state->answer.has_value() || state->withdrawn; });
        present = !state->withdrawn && *state->answer;
    }
    std::lock_guard lock(mutex_);
    pending_.reset();
    return present && !invalidated_;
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
        if (pending->answer) return;  // answered already; the waiter still sees the invalidation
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

std::shared_ptr<AuthContext> auth_context(std::shared_ptr<PresenceVerifier> verifier, std::string reason) {
    if (!verifier) return nullptr;
    return std::make_shared<AuthContext>(std::move(verifier), std::move(reason));
}

}
