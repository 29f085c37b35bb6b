#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "platform/pam/password_check.h"
#include "platform/passkey/enclave.h"
#include "platform/passkey/presence.h"

typedef struct _GtkWindow GtkWindow;

namespace vorn::passkey {

// Makes the password prompt of one key operation for the page's window.
using PresenceFactory = std::function<std::shared_ptr<platform::PresenceVerifier>(GtkWindow* page_window)>;

// The prompt the program shows: a modal dialog on the page's window in the user-interface language.
PresenceFactory dialog_presence();

// How the user is verified: who asks for the password, and which PAM service checks it.
struct UserVerification {
    PresenceFactory prompt = dialog_presence();
    platform::PamService pam;
};

// What the ceremonies share: the device-bound keys of each data folder and the way to verify the
// user. Main thread only; the enclaves it hands out may be used from any thread.
class Authenticator {
public:
    explicit Authenticator(UserVerification verification) : verification_(std::move(verification)) {}

    // The keys of the data folder that holds the store at `store_path`.
    std::shared_ptr<platform::Enclave> enclave_for(const std::filesystem::path& store_path);
    // Whether keys can be made on this machine: probed once per process, then remembered.
    bool available(const std::filesystem::path& store_path);
    // The context of one key operation, asking on the page's window; none without a prompt.
    std::shared_ptr<platform::AuthContext> auth_context(GtkWindow* page_window, std::string reason) const;

private:
    UserVerification verification_;
    std::map<std::filesystem::path, std::shared_ptr<platform::Enclave>> enclaves_;
};

}
