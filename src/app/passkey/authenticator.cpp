#include "app/passkey/authenticator.h"

#include <optional>

#include "app/passkey/sheet_texts.h"
#include "app/passkey/store.h"
#include "platform/passkey/presence_dialog.h"
#include "platform/secret/secret_key_store.h"

namespace vorn::passkey {

PresenceFactory dialog_presence() {
    return [](GtkWindow* page_window) -> std::shared_ptr<platform::PresenceVerifier> {
        if (!page_window) return nullptr;
        common::UiLanguage language = common::preferred_chinese_variant();
        return std::make_shared<platform::PresenceDialog>(
            page_window, platform::PresenceLabels{kPresenceInstruction.in(language), kPresenceAllow.in(language),
                                                  kPresenceCancel.in(language), kPresenceChecking.in(language),
                                                  kPresenceTryAgain.in(language)});
    };
}

std::shared_ptr<platform::Enclave> Authenticator::enclave_for(const std::filesystem::path& store_path) {
    auto folder = store_path.parent_path();
    auto& enclave = enclaves_[folder];
    if (!enclave) enclave = std::make_shared<platform::Enclave>(platform::device_key_store(folder));
    return enclave;
}

// Where the device key would be in a Secret Service that cannot start, no key can be had: the
// answer is false then, and every request is refused before it starts.
bool keys_available(platform::Enclave& enclave, const std::filesystem::path& store_path) {
    auto store = load_store(store_path);
    bool key_needed = !store || !store->passkeys.empty();
    return enclave.available() &&
           enclave.keys_reachable(key_needed ? platform::DeviceKeyUse::MustExist : platform::DeviceKeyUse::MayCreate);
}

void Authenticator::probe_availability(const kiln::App& app, const std::filesystem::path& store_path,
                                       std::function<void()> then) {
    if (available_) return then();
    awaiting_probe_.push_back(std::move(then));
    if (awaiting_probe_.size() > 1) return;  // a probe is on its way
    std::function<bool()> probe = [enclave = enclave_for(store_path), store_path] {
        try {
            return keys_available(*enclave, store_path);
        } catch (...) {
            return false;
        }
    };
    auto settle = [this](bool answer) {
        available_ = answer;
        for (auto& waiting : std::exchange(awaiting_probe_, {})) waiting();
    };
    // The authenticator lives as long as the channel's handler, which the application keeps.
    if (!app.run_task<bool>(probe, settle).ok()) settle(false);
}

std::shared_ptr<platform::AuthContext> Authenticator::auth_context(const kiln::App& app, GtkWindow* page_window,
                                                                   std::string reason) const {
    auto prompt = verification_.prompt ? verification_.prompt(page_window) : nullptr;
    platform::PasswordCheck check = [service = verification_.pam](std::string_view password) {
        return platform::check_login_password(service, password);
    };
    return platform::auth_context(app, std::move(prompt), std::move(check), std::move(reason));
}

}
