#include "app/download/output_file.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "app/download/file_names.h"
#include "util/log.h"

namespace vorn::download {

namespace {
constexpr int kMaxAttempts = 100;

std::string system_error(int code) { return g_strerror(code); }

// The open's file descriptor, or minus the errno.
int create_new(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}
}

Result<OutputFile> OutputFile::create_free(const std::string& path) {
    // The name goes to the system as a C string: a NUL would silently cut it short.
    if (path.find('\0') != std::string::npos) return Err{"file name contains a NUL byte"};
    std::string candidate = check_file_or_append(path);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int fd = create_new(candidate);
        if (fd >= 0) return OutputFile(std::move(candidate), fd);
        if (fd != -EEXIST) return Err{system_error(-fd)};
        candidate = check_file_or_append(candidate);  // another writer took the name in between
    }
    return Err{"no free download filename"};
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OutputFile::~OutputFile() { close_quietly(); }

void OutputFile::close_quietly() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Status OutputFile::write_all(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Err{system_error(errno)};
        data += written;
        size -= static_cast<size_t>(written);
    }
    return success();
}

Status OutputFile::finish() {
    // close() may report an earlier write that failed late (quota, network file systems).
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return Err{system_error(errno)};
    return success();
}

void OutputFile::remove_partial() {
    close_quietly();
    if (::unlink(path_.c_str()) != 0)
        log_line("Failed to remove partial download " + path_ + ": " + system_error(errno));
}

}
