#pragma once
// Shared by the passkey tests: a private temporary folder and a presence prompt that tests answer.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/passkey/device_key.h"
#include "platform/passkey/presence.h"
#include "temp_folder.h"

namespace vorn::test {

// The device key kept as "keys/device.key" in `data_folder`, as where no Secret Service exists.
inline std::shared_ptr<platform::DeviceKeyStore> file_keys(const std::filesystem::path& data_folder) {
    return platform::file_key_store(data_folder / "keys");
}

inline unsigned permissions(const std::filesystem::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

inline constexpr const char* kUserPassword = "right password";

// Accepts kUserPassword only.
inline platform::PasswordCheck test_password_check() {
    return [](std::string_view password) -> Status {
        if (password == kUserPassword) return success();
        return Err{"wrong password"};
    };
}

// Answers every prompt with `password` (none: the user refuses), again after each wrong one, or
// with `answers` in turn (the last one repeated); or, when `hold` is set, keeps it open until
// the test acts.
class TestPresence : public platform::PresenceVerifier {
public:
    explicit TestPresence(std::optional<std::string> password = kUserPassword, bool hold = false)
        : answers_{std::move(password)}, hold_(hold) {}
    explicit TestPresence(std::vector<std::optional<std::string>> answers) : answers_(std::move(answers)) {}

    void ask(platform::PresenceRequest request) override {
        request.on_withdrawn([this] {
            std::lock_guard lock(mutex_);
            ++withdrawn_;
        });
        request.on_checked([this, request](bool again) {
            std::optional<std::string> next;
            {
                std::lock_guard lock(mutex_);
                ++checked_;
                if (!again || hold_) return;
                next = answer_number(++given_);
            }
            request.answer(next);
        });
        std::lock_guard lock(mutex_);
        reasons_.push_back(request.reason());
        if (hold_) {
            held_ = request;
            asked_.notify_all();
            return;
        }
        given_ = 0;
        request.answer(answer_number(0));
    }
    // Waits until a held prompt is up.
    platform::PresenceRequest wait_for_prompt() {
        std::unique_lock lock(mutex_);
        asked_.wait(lock, [&] { return held_.has_value(); });
        return *held_;
    }

    std::vector<std::string> reasons() const {
        std::lock_guard lock(mutex_);
        return reasons_;
    }
    int withdrawn() const {
        std::lock_guard lock(mutex_);
        return withdrawn_;
    }
    // How many answers were checked.
    int checked() const {
        std::lock_guard lock(mutex_);
        return checked_;
    }

private:
    std::optional<std::string> answer_number(std::size_t n) const {
        return answers_.empty() ? std::nullopt : answers_[std::min(n, answers_.size() - 1)];
    }

    std::vector<std::optional<std::string>> answers_;
    bool hold_ = false;
    std::size_t given_ = 0;
    int checked_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable asked_;
    std::vector<std::string> reasons_;
    std::optional<platform::PresenceRequest> held_;
    int withdrawn_ = 0;
};

}
