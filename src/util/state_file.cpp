#include "util/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorn {

namespace {
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

std::string errno_text(int code) { return std::strerror(code); }
}

Result<std::optional<std::string>> read_state_file(const std::string& path, std::size_t limit) {
    // Non-blocking, so that opening a FIFO without a writer returns at once; refused below.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return Err{errno_text(errno)};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Err{errno_text(errno)};
    if (!S_ISREG(info.st_mode)) return Err{path + " is not a regular file"};
    if (static_cast<std::size_t>(info.st_size) > limit)
        return Err{path + " is larger than " + std::to_string(limit) + " bytes"};
    std::string text;
    char buffer[8192];
    // Reads on past the limit by one block at most, so a file that grew since the check is refused.
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{errno_text(errno)};
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.size() > limit) return Err{path + " is larger than " + std::to_string(limit) + " bytes"};
    return std::optional<std::string>(std::move(text));
}

}
