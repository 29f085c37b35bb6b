#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace vorn::download {

// The last finished download, revealed by "show in folder". Shared between download tasks and
// the main thread; the lock is held only to copy or replace the path.
class LastDownload {
public:
    void set(std::string path) {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
    }
    std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return path_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> path_;
};

}
