#include "platform/passkey/presence.h"

#include <gio/gio.h>

#include <utility>

#include "framework/main_thread.h"
#include "platform/passkey/wipe.h"
#include "util/log.h"

namespace vorn::platform::passkey {

// One request's course, on the main thread only.
struct PresenceRequest::State {
    State(kiln::App app, PasswordCheck check, std::string reason, std::function<void(Verification)> done)
        : app(std::move(app)), check(std::move(check)), reason(std::move(reason)), done(std::move(done)) {}

    kiln::App app;
    PasswordCheck check;
    std::string reason;
    std::function<void(Verification)> done;
    int tries = 0;             // passwords checked so far
    bool checking = false;     // a password is on the pool
    bool ended = false;        // the outcome is known; answers are ignored
    bool withdrawn = false;    // invalidated before it ended
    bool invalidated = false;  // invalidated at any time before the outcome was handed on
    std::function<void()> dismiss;
    std::function<void(AfterCheck)> checked;
};

namespace {

using StatePtr = std::shared_ptr<PresenceRequest::State>;

void wipe(std::string& password) {
    wipe_secret(password.data(), password.size());
    password.clear();
}

// Hands the outcome on from the main loop, never from within the call that decided it. The
// prompt's hooks hold the prompt, which holds the request: they go now.
void end(const StatePtr& state, Verification outcome) {
    if (state->ended) return;
    state->ended = true;
    state->dismiss = nullptr;
    state->checked = nullptr;
    kiln::post_to_main([state, outcome, done = std::exchange(state->done, nullptr)] {
        if (done) done(state->invalidated ? Verification::Withdrawn : outcome);
    });
}

// The check's answer: accepted, not accepted, or why it could not be checked.
using Checked = Result<bool>;

void take_check(const StatePtr& state, const Checked& checked) {
    state->checking = false;
    if (state->ended) return;  // a cancel or a refusal while the password was being checked still wins
    ++state->tries;
    auto hook = state->checked;
    if (!checked) {
        log_line("Passkey password could not be checked: " + checked.error());
        end(state, Verification::Unchecked);
        if (hook) hook(AfterCheck::Unchecked);
        return;
    }
    bool accepted = *checked;
    bool again = !accepted && state->tries < kPasswordTries;
    if (!again) end(state, accepted ? Verification::Verified : Verification::WrongPassword);
    if (hook) hook(again ? AfterCheck::TryAgain : AfterCheck::Over);
}

// PAM may take seconds (a refusal is delayed on purpose), so the check is a task of its own on the
// pool. The password's only copy goes with it and is wiped there, or when the task is dropped.
void check_on_pool(const StatePtr& state, std::string& password) {
    std::shared_ptr<std::string> secret(new std::string(password), [](std::string* text) {
        wipe(*text);
        delete text;
    });
    wipe(password);
    state->checking = true;
    std::function<Checked()> work = [check = state->check, secret]() -> Checked {
        Checked checked = Err{"the password check stopped with a fault"};
        try {
            checked = check(*secret);
        } catch (...) {
        }
        wipe(*secret);
        return checked;
    };
    auto queued = state->app.run_task<Checked>(std::move(work),
                                               [state](Checked checked) { take_check(state, checked); });
    if (!queued.ok()) {
        state->checking = false;
        take_check(state, Err{"the password check could not be started: " + queued.error()});
    }
}

void withdraw(const StatePtr& state) {
    state->invalidated = true;
    if (state->ended) return;  // the outcome is on its way and will read as withdrawn
    state->withdrawn = true;
    auto dismiss = std::exchange(state->dismiss, nullptr);
    end(state, Verification::Withdrawn);
    if (dismiss) dismiss();
}

}

const std::string& PresenceRequest::reason() const { return state_->reason; }

void PresenceRequest::answer(std::optional<std::string> password) const {
    if (!password) return end(state_, Verification::Refused);
    if (state_->ended || state_->checking) return wipe(*password);
    check_on_pool(state_, *password);
}

void PresenceRequest::on_withdrawn(std::function<void()> dismiss) const {
    if (state_->withdrawn) {
        if (dismiss) dismiss();
        return;
    }
    if (!state_->ended) state_->dismiss = std::move(dismiss);
}

void PresenceRequest::on_checked(std::function<void(AfterCheck next)> checked) const {
    if (!state_->ended) state_->checked = std::move(checked);
}

AuthContext::AuthContext(kiln::App app, std::shared_ptr<PresenceVerifier> verifier, PasswordCheck check,
                         std::string reason)
    : app_(std::move(app)),
      verifier_(std::move(verifier)),
      check_(std::move(check)),
      reason_(std::move(reason)),
      cancellable_(adopt_gobject(g_cancellable_new())) {}

void AuthContext::verify_user(std::function<void(Verification)> done) {
    if (invalidated_) {
        kiln::post_to_main([done = std::move(done)] { done(Verification::Withdrawn); });
        return;
    }
    pending_ = std::make_shared<PresenceRequest::State>(app_, check_, reason_, std::move(done));
    verifier_->ask(PresenceRequest(pending_));
}

void AuthContext::invalidate() {
    invalidated_ = true;
    g_cancellable_cancel(cancellable_.get());
    if (pending_) withdraw(pending_);
}

std::shared_ptr<AuthContext> auth_context(kiln::App app, std::shared_ptr<PresenceVerifier> verifier,
                                          PasswordCheck check, std::string reason) {
    if (!app.core() || !verifier || !check) return nullptr;
    return std::make_shared<AuthContext>(std::move(app), std::move(verifier), std::move(check), std::move(reason));
}

}
