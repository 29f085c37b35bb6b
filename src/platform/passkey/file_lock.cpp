/*
 * Opens the lock file, blocks on an exclusive flock, and hands the descriptor to a FileLock whose
 * destructor closes it.
 */
#include "platform/passkey/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn::platform::passkey {

Result<FileLock> FileLock::take(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Err{std::string(std::strerror(errno))};
    int locked;
    // A signal interrupting the wait retries it instead of failing.
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // Read errno before close can overwrite it.
        std::string cause = std::strerror(errno);
        ::close(fd);
        return Err{cause};
    }
    return FileLock(fd);
}

// Closing the file releases the lock.
FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}
