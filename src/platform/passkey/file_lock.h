#pragma once
#include <filesystem>

#include "util/result.h"

namespace vorn::platform::passkey {

// The lock file beside the passkey store: whoever changes the store, or makes the data folder's
// first device key, holds it, so that two instances never interleave.
inline constexpr const char* kStoreLockFile = "passkeys.json.lock";

// An exclusive flock on a file (made 0600 when missing), held while the object lives. Another
// process, or another open of the file in this one, waits for it: take it on the runtime's pool,
// and hold it across nothing that asks the user.
class FileLock {
public:
    static Result<FileLock> take(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}
