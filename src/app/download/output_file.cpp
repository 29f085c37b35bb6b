#include "app/download/output_file.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "app/download/file_names.h"
#include "util/log.h"

namespace vorn::download {

namespace {
constexpr int kMaxAttempts = 100;
// What common file systems allow for one name, in bytes.
constexpr size_t kNameMax = 255;
constexpr std::string_view kTemporarySuffix = ".XXXXXX.part";

std::string system_error(int code) { return g_strerror(code); }

// The open's file descriptor, or minus the errno.
int create_new(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}

// "<name>.XXXXXX.part" beside `path`, the name cut so that the whole fits.
std::string temporary_template(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + fit_file_name(name, kNameMax - kTemporarySuffix.size()) + std::string(kTemporarySuffix);
}

struct Created {
    std::string path;
    std::string temporary;
    int fd;
};

Result<Created> create_files(const std::string& path, const std::function<bool(const std::string&)>& taken) {
    std::string candidate = check_file_or_append(path, taken);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int reservation = create_new(candidate);
        if (reservation == -EEXIST) {
            candidate = check_file_or_append(candidate, taken);  // another writer took the name in between
            continue;
        }
        if (reservation < 0) return Err{system_error(-reservation)};
        ::close(reservation);
        std::string temporary = temporary_template(candidate);
        const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int error = errno;
            ::unlink(candidate.c_str());
            return Err{system_error(error)};
        }
        return Created{std::move(candidate), std::move(temporary), fd};
    }
    return Err{"no free download filename"};
}
}

Result<OutputFile> OutputFile::create_free(const std::string& path, std::shared_ptr<RunningDownloads> running) {
    // The name goes to the system as a C string: a NUL would silently cut it short.
    if (path.find('\0') != std::string::npos) return Err{"file name contains a NUL byte"};
    if (!running) {
        auto created = create_files(path, path_is_taken);
        if (!created.ok()) return Err{created.error()};
        return OutputFile(std::move(created->path), std::move(created->temporary), created->fd, nullptr);
    }
    auto created = running->locked([&](bool closing) -> Result<Created> {
        if (closing) return Err{"the application is closing"};
        auto made = create_files(path, [&](const std::string& candidate) {
            return running->taken_locked(candidate) || path_is_taken(candidate);
        });
        if (made.ok()) running->add_files_locked(made->path, made->temporary);
        return made;
    });
    if (!created.ok()) return Err{created.error()};
    return OutputFile(std::move(created->path), std::move(created->temporary), created->fd, std::move(running));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      running_(std::move(other.running_)) {}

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
    auto move = [&](bool closing) -> Status {
        if (closing) return Err{std::string("the application is closing")};
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) return Err{system_error(errno)};
        if (running_) running_->remove_files_locked(path_);
        return success();
    };
    return running_ ? running_->locked(move) : move(false);
}

void OutputFile::remove_partial() {
    close_quietly();
    auto remove = [&](bool) {
        for (const std::string* file : {&temporary_, &path_}) {
            if (::unlink(file->c_str()) != 0 && errno != ENOENT)
                log_line("Failed to remove partial download " + *file + ": " + system_error(errno));
        }
        if (running_) running_->remove_files_locked(path_);
    };
    if (running_) running_->locked(remove);
    else remove(false);
}

}
