#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "framework/app.h"
#include "platform/pam/password_check.h"
#include "platform/passkey/enclave.h"
#include "platform/passkey/presence.h"

typedef struct _GtkWindow GtkWindow;

namespace vorn::passkey {

// Makes the password prompt of one key operation for the page's window.
using PresenceFactory = std::function<std::shared_ptr<platform::passkey::PresenceVerifier>(GtkWindow* page_window)>;

// The prompt the program shows: a modal dialog on the page's window in the user-interface language.
PresenceFactory dialog_presence();

// How the user is verified: who asks for the password, and which PAM service checks it.
struct UserVerification {
    PresenceFactory prompt = dialog_presence();
    platform::pam::PamService pam;
};

// Whether keys can be had for the store at `store_path` with `enclave`: a key may be made while no
// passkey needs one, else every stored passkey's device key must be reachable. May wait on the
// Secret Service.
bool keys_available(platform::passkey::Enclave& enclave, const std::filesystem::path& store_path);

// What the ceremonies share: the device-bound keys of each data folder and the way to verify the
// user. Main thread only; the enclaves it hands out may be used from any thread, the contexts on
// the main thread.
class Authenticator {
public:
    explicit Authenticator(UserVerification verification) : verification_(std::move(verification)) {}

    // The keys of the data folder that holds the store at `store_path`.
    std::shared_ptr<platform::passkey::Enclave> enclave_for(const std::filesystem::path& store_path);
    // Whether keys can be made on this machine: probed once per process, then remembered. The
    // probe may wait on the Secret Service for seconds, so it runs on the pool: `then` runs on
    // the main thread once the answer is known (at once when it already is).
    void probe_availability(const kiln::App& app, const std::filesystem::path& store_path, std::function<void()> then);
    // The answer of the probe; false while none has been made.
    bool available() const { return available_.value_or(false); }
    bool availability_known() const { return available_.has_value(); }
    // The context of one key operation, asking on the page's window and checking the password
    // on the application's pool; none without a prompt.
    std::shared_ptr<platform::passkey::AuthContext> auth_context(const kiln::App& app, GtkWindow* page_window,
                                                                 std::string reason) const;

private:
    UserVerification verification_;
    std::map<std::filesystem::path, std::shared_ptr<platform::passkey::Enclave>> enclaves_;
    std::optional<bool> available_;
    std::vector<std::function<void()>> awaiting_probe_;  // non-empty while a probe runs
};

}
