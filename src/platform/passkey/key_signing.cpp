#include "platform/passkey/key_signing.h"

namespace vorn::platform::passkey {
namespace {

// The line of a verification that does not let the key sign; false for those. A password that
// could not be checked had its line, naming the cause, written already.
bool may_sign(Verification outcome) {
    switch (outcome) {
    case Verification::Verified: return true;
    case Verification::Unchecked: return false;
    case Verification::Refused: report_key_error("signature", KeyError::PresenceRefused); return false;
    case Verification::WrongPassword: report_key_error("signature", KeyError::WrongPassword); return false;
    case Verification::Withdrawn: report_key_error("signature", KeyError::ContextInvalidated); return false;
    }
    return false;
}

void sign_on_pool(const kiln::App& app, std::shared_ptr<const SigningKey> key, Bytes message, SignatureDone done) {
    std::function<std::optional<Bytes>()> work = [key = std::move(key), message = std::move(message)] {
        KeyWorkScope scope;
        try {
            return key->sign(message);
        } catch (...) {
            return std::optional<Bytes>();  // a fault that stops the work fails the signature like any other
        }
    };
    auto queued = app.run_task<std::optional<Bytes>>(std::move(work), done);
    if (!queued) done(std::nullopt);
}

void open_and_sign(const kiln::App& app, std::shared_ptr<Enclave> enclave, Bytes token_data,
                   std::shared_ptr<AuthContext> context, Bytes message, SignatureDone done) {
    std::function<std::shared_ptr<const SigningKey>()> open = [enclave = std::move(enclave),
                                                               token_data = std::move(token_data)] {
        KeyWorkScope scope;
        try {
            return enclave->open_key(token_data);
        } catch (...) {
            return std::shared_ptr<const SigningKey>();
        }
    };
    std::function<void(std::shared_ptr<const SigningKey>)> opened = [app, context, message = std::move(message),
                                                                     done](std::shared_ptr<const SigningKey> key) {
        sign_when_verified(app, std::move(key), context, message, done);
    };
    if (!app.run_task(std::move(open), std::move(opened)).ok()) done(std::nullopt);
}

}

// The keyring is readied on the main loop first (its unlock no longer waited for once the context
// is invalidated), so the rebuild on the pool never asks anyone.
void sign_with_key(const kiln::App& app, std::shared_ptr<Enclave> enclave, Bytes token_data,
                   std::shared_ptr<AuthContext> context, Bytes message, SignatureDone done) {
    auto& preparing = *enclave;
    GCancellable* cancellable = context->cancellable();
    preparing.prepare(DeviceKeyUse::MustExist, cancellable,
                      [app, enclave = std::move(enclave), token_data = std::move(token_data),
                       context = std::move(context), message = std::move(message),
                       done = std::move(done)](bool ready) mutable {
                          if (!ready) {
                              report_key_error("signature", KeyError::ContextInvalidated);
                              return done(std::nullopt);
                          }
                          open_and_sign(app, std::move(enclave), std::move(token_data), std::move(context),
                                        std::move(message), std::move(done));
                      });
}

void sign_when_verified(const kiln::App& app, std::shared_ptr<const SigningKey> key,
                        std::shared_ptr<AuthContext> context, Bytes message, SignatureDone done) {
    if (!key) return done(std::nullopt);
    if (context->invalidated()) {
        report_key_error("signature", KeyError::ContextInvalidated);
        return done(std::nullopt);
    }
    if (!key->presence_required()) return sign_on_pool(app, std::move(key), std::move(message), std::move(done));
    // The context, and the prompt it asks with, stay until the user answered or it was withdrawn.
    auto& asking = *context;
    asking.verify_user([app, key, context = std::move(context), message = std::move(message),
                        done = std::move(done)](Verification outcome) {
        if (!may_sign(outcome)) return done(std::nullopt);
        sign_on_pool(app, key, message, done);
    });
}

}
