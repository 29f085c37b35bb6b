#include "app/passkey/authenticator.h"

#include <optional>

#include "app/passkey/sheet_texts.h"
#include "platform/passkey/presence_dialog.h"

namespace vorn::passkey {

PresenceFactory dialog_presence() {
    return [](GtkWindow* page_window) -> std::shared_ptr<platform::PresenceVerifier> {
        if (!page_window) return nullptr;
        UiLanguage language = preferred_chinese_variant();
        return std::make_shared<platform::PresenceDialog>(
            page_window, platform::PresenceLabels{kPresenceAllow.in(language), kPresenceCancel.in(language)});
    };
}

std::shared_ptr<platform::Enclave> Authenticator::enclave_for(const std::filesystem::path& store_path) {
    auto folder = platform::key_folder(store_path.parent_path());
    auto& enclave = enclaves_[folder];
    if (!enclave) enclave = std::make_shared<platform::Enclave>(folder);
    return enclave;
}

bool Authenticator::available(const std::filesystem::path& store_path) {
    static std::optional<bool> answer;  // once per process
    if (!answer) answer = enclave_for(store_path)->available();
    return *answer;
}

std::shared_ptr<platform::PresenceVerifier> Authenticator::presence(GtkWindow* page_window) const {
    return presence_ ? presence_(page_window) : nullptr;
}

}
