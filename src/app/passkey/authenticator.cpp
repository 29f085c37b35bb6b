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
        UiLanguage language = preferred_chinese_variant();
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
bool Authenticator::available(const std::filesystem::path& store_path) {
    static std::optional<bool> answer;  // once per process
    if (!answer) {
        auto enclave = enclave_for(store_path);
        auto store = load_store(store_path);
        bool key_needed = !store || !store->passkeys.empty();
        answer = enclave->available() &&
                 enclave->keys_reachable(key_needed ? platform::DeviceKeyUse::MustExist : platform::DeviceKeyUse::MayCreate);
    }
    return *answer;
}

std::shared_ptr<platform::AuthContext> Authenticator::auth_context(GtkWindow* page_window, std::string reason) const {
    auto prompt = verification_.prompt ? verification_.prompt(page_window) : nullptr;
    platform::PasswordCheck check = [service = verification_.pam](std::string_view password) {
        return platform::check_login_password(service, password);
    };
    return platform::auth_context(std::move(prompt), std::move(check), std::move(reason));
}

}
