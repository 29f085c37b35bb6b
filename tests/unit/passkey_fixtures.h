#pragma once
// Shared by the passkey tests: a private temporary folder and a presence prompt that tests answer.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/passkey/presence.h"

namespace vorn::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorn-passkey-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline unsigned permissions(const std::filesystem::path& path) {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Answers every prompt with `present`, or, when `hold` is set, keeps it open until the test acts.
class TestPresence : public platform::PresenceVerifier {
public:
    explicit TestPresence(bool present, bool hold = false) : present_(present), hold_(hold) {}

    void ask(platform::PresenceRequest request) override {
        request.on_withdrawn([this] {
            std::lock_guard lock(mutex_);
            ++withdrawn_;
        });
        std::lock_guard lock(mutex_);
        reasons_.push_back(request.reason());
        if (hold_) {
            held_ = request;
            asked_.notify_all();
            return;
        }
        request.answer(present_);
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

private:
    bool present_;
    bool hold_;
    mutable std::mutex mutex_;
    std::condition_variable asked_;
    std::vector<std::string> reasons_;
    std::optional<platform::PresenceRequest> held_;
    int withdrawn_ = 0;
};

}
