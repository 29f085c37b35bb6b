/*
 * Supports passkey ceremonies with device-key enclaves cached per data folder, a once-per-process
 * probe of whether keys can be used, and per-operation authentication contexts. The probe runs
 * keys_available on the application's pool and queues every caller's continuation until the answer
 * comes back. auth_context pairs the page window's prompt with a PAM password check.
 */
#include "app/passkey/authenticator.h"

#include <optional>

#include "app/passkey/sheet_texts.h"
#include "app/passkey/store.h"
#include "platform/passkey/presence_dialog.h"
#include "platform/secret/secret_key_store.h"
#include "util/base64.h"

namespace vorn::passkey {

PresenceFactory dialog_presence() {
    return [](GtkWindow* page_window) -> std::shared_ptr<platform::passkey::PresenceVerifier> {
        // No window means no dialog.
        if (!page_window) return nullptr;
        // The labels are resolved in this language once, when the dialog is made.
        common::UiLanguage language = common::preferred_chinese_variant();
        return std::make_shared<platform::passkey::PresenceDialog>(
            page_window,
            platform::passkey::PresenceLabels{kPresenceInstruction.in(language), kPresenceAllow.in(language),
                                              kPresenceCancel.in(language), kPresenceChecking.in(language),
                                              kPresenceTryAgain.in(language), kPresenceUnchecked.in(language),
                                              kNoticeButton.in(language)});
    };
}

std::shared_ptr<platform::passkey::Enclave> Authenticator::enclave_for(const std::filesystem::path& store_path) {
    auto folder = store_path.parent_path();
    // Keyed by the folder, not the file, so stores in one folder share one enclave; operator[]
    // inserts an empty pointer on first use, which is filled below.
    auto& enclave = enclaves_[folder];
    if (!enclave) enclave = std::make_shared<platform::passkey::Enclave>(platform::secret::device_key_store(folder));
    return enclave;
}

// Where a stored passkey's key would be in a Secret Service this session cannot reach, the answer
// is false, and every request is refused before it starts. A store that cannot be read offers
// nothing either (its line is written).
bool keys_available(platform::passkey::Enclave& enclave, const std::filesystem::path& store_path) {
    auto store = load_store(store_path);
    // A store that fails to load, or an enclave that reports itself unavailable, answers false.
    if (!store || !enclave.available()) return false;
    std::vector<Bytes> stored;
    for (const auto& passkey : store->passkeys) {
        // Passkeys whose key does not decode as base64 are left out of the check.
        auto token = decode_base64(passkey.key);
        if (token) stored.push_back(std::move(*token));
    }
    return enclave.keys_reachable(stored);
}

void Authenticator::probe_availability(const kiln::App& app, const std::filesystem::path& store_path,
                                       std::function<void()> then) {
    // available_ is an optional: once it holds an answer, true or false, then runs at once.
    if (available_) return then();
    awaiting_probe_.push_back(std::move(then));
    if (awaiting_probe_.size() > 1) return;  // a probe is on its way
    std::function<bool()> probe = [enclave = enclave_for(store_path), store_path] {
        // The scope is held for the whole probe; any exception becomes false, so the pool task
        // always yields an answer.
        platform::passkey::KeyWorkScope scope;
        try {
            return keys_available(*enclave, store_path);
        } catch (...) {
            return false;
        }
    };
    // The answer is stored before the queue runs, and exchange empties the queue first, so a
    // continuation that calls probe_availability again runs at once instead of being queued.
    auto settle = [this](bool answer) {
        available_ = answer;
        for (auto& waiting : std::exchange(awaiting_probe_, {})) waiting();
    };
    // The authenticator lives as long as the channel's handler, which the application keeps.
    if (!app.run_task<bool>(probe, settle).ok()) settle(false);
}

std::shared_ptr<platform::passkey::AuthContext> Authenticator::auth_context(const kiln::App& app,
                                                                            GtkWindow* page_window,
                                                                            std::string reason) const {
    // Null when there is no prompt factory or when the factory gives none.
    auto prompt = verification_.prompt ? verification_.prompt(page_window) : nullptr;
    // The PAM service is copied into the check, so the check does not depend on this
    // Authenticator.
    platform::passkey::PasswordCheck check = [service = verification_.pam](std::string_view password) {
        return platform::pam::check_login_password(service, password);
    };
    return platform::passkey::auth_context(app, std::move(prompt), std::move(check), std::move(reason));
}

}
