#pragma once
// Shared by the passkey tests: a private temporary folder, the application's pool, a presence
// prompt that tests answer on the main loop and a signature through the whole flow.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/main_thread.h"
#include "platform/passkey/device_key.h"
#include "platform/passkey/enclave.h"
#include "platform/passkey/key_signing.h"
#include "platform/passkey/presence.h"
#include "temp_folder.h"
#include "test_app.h"
#include "web_fixture.h"

namespace vorn::test {

// The device key kept as "keys/device.key" in `data_folder`, as where no Secret Service exists.
inline std::shared_ptr<platform::passkey::DeviceKeyStore> file_keys(const std::filesystem::path& data_folder) {
    return platform::passkey::file_key_store(data_folder / "keys");
}

inline unsigned permissions(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

inline constexpr const char* kUserPassword = "right password";

// Accepts kUserPassword only.
inline platform::passkey::PasswordCheck test_password_check() {
    return [](std::string_view password) -> Result<bool> { return password == kUserPassword; };
}

// A context asking `verifier` for this reason, checked by test_password_check on the pool.
inline std::shared_ptr<platform::passkey::AuthContext> test_context(
    std::shared_ptr<platform::passkey::PresenceVerifier> verifier, std::string reason = "sign in to example.com") {
    return platform::passkey::auth_context(test_app(), std::move(verifier), test_password_check(), std::move(reason));
}

// Answers every prompt on the main loop, as a user does a moment after it came up: with
// `password` (none: the user refuses), again after each wrong one, or with `answers` in turn (the
// last one repeated); or, when `hold` is set, keeps it open until the test answers it.
class TestPresence : public platform::passkey::PresenceVerifier {
public:
    explicit TestPresence(std::optional<std::string> password = kUserPassword, bool hold = false)
        : answers_{std::move(password)}, hold_(hold) {}
    explicit TestPresence(std::vector<std::optional<std::string>> answers) : answers_(std::move(answers)) {}

    void ask(platform::passkey::PresenceRequest request) override {
        EXPECT_TRUE(kiln::is_main_thread()) << "asked off the main thread";
        reasons_.push_back(request.reason());
        request.on_withdrawn([this] { ++withdrawn_; });
        auto given = std::make_shared<std::size_t>(0);
        request.on_checked([this, request, given](platform::passkey::AfterCheck next) {
            ++checked_;
            if (next == platform::passkey::AfterCheck::TryAgain && !hold_)
                answer_later(request, answer_number(++*given));
        });
        if (hold_) return held_.push_back(request);
        answer_later(request, answer_number(0));
    }

    // The prompts kept open, in the order they came up.
    const std::vector<platform::passkey::PresenceRequest>& held() const { return held_; }
    const std::vector<std::string>& reasons() const { return reasons_; }
    int withdrawn() const { return withdrawn_; }
    // How many answers were checked.
    int checked() const { return checked_; }

private:
    static void answer_later(platform::passkey::PresenceRequest request, std::optional<std::string> answer) {
        kiln::post_to_main([request, answer] { request.answer(answer); });
    }
    std::optional<std::string> answer_number(std::size_t n) const {
        return answers_.empty() ? std::nullopt : answers_[std::min(n, answers_.size() - 1)];
    }

    std::vector<std::optional<std::string>> answers_;
    bool hold_ = false;
    int checked_ = 0;
    std::vector<std::string> reasons_;
    std::vector<platform::passkey::PresenceRequest> held_;
    int withdrawn_ = 0;
};

// Readies `keys` as a ceremony does before its pool work (the keyring unlocked through the
// desktop's prompt), running the main loop until it is done.
inline bool prepare_keys(platform::passkey::DeviceKeyStore& keys, bool may_create = false) {
    std::optional<bool> ready;
    keys.prepare(may_create, nullptr, [&ready](bool done) { ready = done; });
    if (!run_until([&] { return ready.has_value(); }, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the keys were never readied";
        while (!ready) g_main_context_iteration(nullptr, TRUE);
    }
    return *ready;
}

inline bool prepare_keys(platform::passkey::Enclave& enclave, platform::passkey::DeviceKeyUse use) {
    std::optional<bool> ready;
    enclave.prepare(use, nullptr, [&ready](bool done) { ready = done; });
    if (!run_until([&] { return ready.has_value(); }, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the keys were never readied";
        while (!ready) g_main_context_iteration(nullptr, TRUE);
    }
    return *ready;
}

// Signs through the whole flow (rebuild on the pool, the prompt on the main loop, the signature
// on the pool), running the main loop until the answer is in.
inline std::optional<Bytes> sign(platform::passkey::Enclave& enclave, ByteView token_data,
                                 std::shared_ptr<platform::passkey::AuthContext> context, ByteView message) {
    std::shared_ptr<platform::passkey::Enclave> borrowed(&enclave, [](platform::passkey::Enclave*) {});
    std::optional<std::optional<Bytes>> answer;
    platform::passkey::sign_with_key(test_app(), std::move(borrowed), Bytes(token_data.begin(), token_data.end()),
                                     std::move(context), Bytes(message.begin(), message.end()),
                                     [&answer](std::optional<Bytes> signature) { answer = std::move(signature); });
    if (!run_until([&] { return answer.has_value(); }, std::chrono::seconds(60))) {
        ADD_FAILURE() << "the signature never answered";
        // The flow still holds the enclave and the answer: wait for it all the same.
        while (!answer) g_main_context_iteration(nullptr, TRUE);
    }
    return *answer;
}

}
