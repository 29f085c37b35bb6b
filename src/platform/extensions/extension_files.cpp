/*
 * Reads extension files behind two guards. `resolved` canonicalizes a path with realpath, and
 * `read_inside` resolves both the folder and the joined path before checking that the target lies
 * inside the folder, then passes it to `read_regular_file`. That function opens without blocking,
 * refuses anything fstat does not report as a regular file or anything over the limit, and reads
 * in 64 KiB chunks while checking the limit again. `folder_id` derives an extension's id from its
 * folder's last component, keeping valid UTF-8 names unchanged.
 */
#include "platform/extensions/extension_files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "util/gobject_ptr.h"

namespace vorn::platform::extensions {

namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

Result<std::string> resolved(const std::string& path) {
    // realpath with a null buffer allocates its result with malloc, so the pointer is released
    // with free; a failure leaves errno set for the message.
    std::unique_ptr<char, FreeDeleter> real(realpath(path.c_str(), nullptr));
    if (!real) return Err{std::string(std::strerror(errno))};
    return std::string(real.get());
}

// Closes the descriptor on every return path of read_regular_file, including each error return.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

}

Result<std::string> read_regular_file(const std::string& path, size_t limit) {
    // Non-blocking, so that opening a pipe nobody writes to returns at once.
    Fd file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) return Err{std::string(std::strerror(errno))};
    struct stat info {};
    if (fstat(file.fd, &info) != 0) return Err{std::string(std::strerror(errno))};
    if (!S_ISREG(info.st_mode)) return Err{std::string("not a regular file")};
    // Checked up front, so an oversized file fails before any byte is read.
    if (static_cast<unsigned long long>(info.st_size) > limit) return Err{std::string("the file is too large")};
    std::string text;
    char buffer[65536];
    while (true) {
        ssize_t got = read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Err{std::string(std::strerror(errno))};
        if (got == 0) break;
        // The file may grow while it is read.
        if (text.size() + static_cast<size_t>(got) > limit) return Err{std::string("the file is too large")};
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

Result<std::string> read_inside(const std::string& folder, const std::string& path) {
    TRY(root, resolved(folder));
    TRY(target, resolved(*root + "/" + path));
    // The trailing slash keeps a sibling folder whose name merely begins with the root's name from
    // passing: root "/a/ext" and target "/a/ext2/x" fail the check.
    if (!target->starts_with(*root + "/")) return Err{std::string("outside the extension")};
    return read_regular_file(*target);
}

std::string folder_id(const std::string& folder) {
    std::string name = std::filesystem::path(folder).filename().native();
    if (g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr)) return name;
    // Names that read alike once their bad bytes are replaced stay apart by a digest of the bytes.
    GCharPtr valid(g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size())));
    GCharPtr digest(
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(name.data()), name.size()));
    return std::string(valid.get()) + "~" + std::string(digest.get()).substr(0, 8);
}

}
