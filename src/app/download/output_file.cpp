#include "app/download/output_file.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/download/file_names.h"
#include "framework/main_thread.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::download {

namespace {
constexpr int kMaxAttempts = 100;
constexpr std::string_view kPartialSuffix = ".vorn.part";
constexpr std::string_view kRandomPart = ".XXXXXX";
// Beside an engine download's marker: the file the engine writes, and the engine's own temporary
// name for it.
constexpr std::string_view kEngineFile = ".engine";
constexpr std::string_view kEngineTemporary = ".wkdownload";

std::string system_error(int code) { return g_strerror(code); }

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// "<name>.XXXXXX.vorn.part" beside `path`, the name cut so that the whole and `extra` more fit.
std::string partial_template(const std::string& path, size_t extra = 0) {
    const size_t room = kNameMax - kRandomPart.size() - kPartialSuffix.size() - extra;
    return folder_of(path) + fit_file_name(file_name_of(path), room) + std::string(kRandomPart) +
           std::string(kPartialSuffix);
}

struct Created {
    std::string path;
    std::string temporary;
    int fd;
};

using Taken = std::function<bool(const std::string&)>;

// Creates and locks a new partial file from the template `temporary`, recorded in `journal` when
// there is one.
Result<int> create_locked(std::string& temporary, PartialJournal* journal, PartialKind kind) {
    if (journal) return journal->create(temporary, kind);
    const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return Err{system_error(errno)};
    // Held until the file is closed, also by a process that is killed: a free lock marks a stale file.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

Result<Created> create_partial(const std::string& path, const Taken& taken, PartialJournal* journal) {
    std::string candidate = check_file_or_append(path, taken);
    if (taken(candidate)) return Err{"no free download filename"};
    if (file_name_of(candidate).size() > kNameMax) return Err{system_error(ENAMETOOLONG)};
    std::string temporary = partial_template(candidate);
    TRY(fd, create_locked(temporary, journal, PartialKind::command));
    return Created{std::move(candidate), std::move(temporary), *fd};
}

// Whether the file is gone.
bool unlink_logged(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    log_line("Failed to remove partial download " + path + ": " + system_error(errno));
    return false;
}

enum class Moved { done, taken, failed };

// Renames without replacing; the file systems that cannot do that in one step get a hard link
// and an unlink, and those without hard links (FAT) an exclusive creation and a rename over it.
Moved move_without_replacing(const std::string& from, const std::string& to, int* error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Moved::done;
    *error = errno;
    if (*error == EEXIST) return Moved::taken;
    if (*error != EINVAL && *error != ENOSYS && *error != ENOTSUP) return Moved::failed;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return Moved::done;
    }
    *error = errno;
    if (*error == EEXIST) return Moved::taken;
    if (*error != EPERM && *error != ENOTSUP && *error != EOPNOTSUPP) return Moved::failed;
    const int reserved = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (reserved < 0) {
        *error = errno;
        return *error == EEXIST ? Moved::taken : Moved::failed;
    }
    ::close(reserved);
    if (::rename(from.c_str(), to.c_str()) == 0) return Moved::done;
    *error = errno;
    ::unlink(to.c_str());
    return Moved::failed;
}
}

OutputFile::OutputFile(std::string path, std::string temporary, int fd, std::shared_ptr<RunningDownloads> running)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd), running_(std::move(running)) {}

Result<OutputFile> OutputFile::create_free(const std::string& path, std::shared_ptr<RunningDownloads> running) {
    // The name goes to the system as a C string: a NUL would silently cut it short.
    if (path.find('\0') != std::string::npos) return Err{"file name contains a NUL byte"};
    if (!running) {
        TRY(created, create_partial(path, path_is_taken, nullptr));
        return OutputFile(std::move(created->path), std::move(created->temporary), created->fd, nullptr);
    }
    auto created = running->locked([&](bool closing) -> Result<Created> {
        if (closing) return Err{"the application is closing"};
        auto made = create_partial(
            path,
            [&](const std::string& candidate) { return running->taken_locked(candidate) || path_is_taken(candidate); },
            running->journal());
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

namespace {
// Moves `from` to `path` or, when something took that name meanwhile, to the next free one.
Result<std::string> move_to_free_name(const std::string& from, const std::string& path, RunningDownloads* running) {
    auto taken = [&](const std::string& candidate) {
        return (running && running->taken_locked(candidate) && candidate != path) || path_is_taken(candidate);
    };
    std::string candidate = path;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        int error = 0;
        switch (move_without_replacing(from, candidate, &error)) {
        case Moved::done: return candidate;
        case Moved::taken:
            // Another program wrote this name meanwhile.
            candidate = check_file_or_append(candidate, taken);
            continue;
        case Moved::failed: return Err{system_error(error)};
        }
    }
    return Err{"no free download filename"};
}
}

Status OutputFile::publish() {
    TRY(moved, move_to_free_name(temporary_, path_, running_.get()));
    if (running_) running_->rename_files_locked(path_, *moved);
    path_ = std::move(moved).value();
    return success();
}

Status OutputFile::finish() {
    auto published = running_ ? running_->locked([&](bool closing) -> Status {
        if (closing) return Err{std::string("the application is closing")};
        auto moved = publish();
        if (moved.ok()) {
            running_->remove_files_locked(path_);
            if (auto* journal = running_->journal()) journal->clear(temporary_);
        }
        return moved;
    })
                              : publish();
    if (!published.ok()) return published;
    // close() may report an earlier write that failed late (quota, network file systems).
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
        const int error = errno;
        ::unlink(path_.c_str());
        return Err{system_error(error)};
    }
    return success();
}

void OutputFile::remove_partial() {
    close_quietly();
    auto remove = [&](bool) {
        const bool gone = unlink_logged(temporary_);
        if (!running_) return;
        running_->remove_files_locked(path_);
        if (gone && running_->journal()) running_->journal()->clear(temporary_);
    };
    if (running_) running_->locked(remove);
    else remove(false);
}

namespace {
// 0, or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size) {
    for (std::size_t left = size; left > 0;) {
        const ssize_t written = ::write(fd, data + (size - left), left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}
}

void write_chunk_async(const TaskSpawner& spawn, int fd, const char* data, std::size_t size,
                       std::function<void(Status)> done) {
    // Kept here as well: the pool drops a task it refuses, and `done` must run all the same. The
    // worker takes it out, so whatever it holds is released on the main loop, not on the worker.
    auto pending = std::make_shared<std::function<void(Status)>>(std::move(done));
    auto task = [pending, fd, data, size] {
        const int error = write_all(fd, data, size);
        kiln::post_to_main([done = std::exchange(*pending, nullptr), error] {
            done(error == 0 ? success() : Status(Err{system_error(error)}));
        });
    };
    auto queued = spawn ? spawn(std::move(task)) : Status(Err{std::string("no pool to write on")});
    if (!queued.ok()) kiln::post_to_main([done = std::move(*pending), error = queued.error()] { done(Err{error}); });
}

bool is_partial_file_name(const std::string& name) {
    const size_t tail = kRandomPart.size() + kPartialSuffix.size();
    return name.size() > tail && name.ends_with(kPartialSuffix) && name[name.size() - tail] == '.';
}

void remove_partial_file(const std::string& partial, PartialJournal* journal) {
    // The marker goes last: while it is there, a later start still finds what the engine left.
    for (const auto& companion : engine_companions(partial)) unlink_logged(companion);
    if (unlink_logged(partial) && journal) journal->clear(partial);
}

std::vector<std::string> engine_companions(const std::string& partial) {
    const std::string file = partial + std::string(kEngineFile);
    return {file + std::string(kEngineTemporary), file};
}

Result<EnginePartial> EnginePartial::create(const std::string& final_path, RunningDownloads* running) {
    std::string marker = partial_template(final_path, kEngineFile.size() + kEngineTemporary.size());
    auto created = [&](bool closing) -> Result<int> {
        if (closing) return Err{std::string("the application is closing")};
        TRY(fd, create_locked(marker, running ? running->journal() : nullptr, PartialKind::engine));
        if (running) running->add_files_locked(final_path, marker);
        return *fd;
    };
    TRY(fd, running ? running->locked(created) : created(false));
    return EnginePartial(final_path, std::move(marker), *fd);
}

EnginePartial::EnginePartial(std::string final_path, std::string marker, int fd)
    : final_(std::move(final_path)), marker_(std::move(marker)), fd_(fd) {}

EnginePartial::EnginePartial(EnginePartial&& other) noexcept
    : final_(std::move(other.final_)), marker_(std::move(other.marker_)), fd_(std::exchange(other.fd_, -1)) {}

EnginePartial::~EnginePartial() {
    if (fd_ >= 0) ::close(fd_);
}

std::string EnginePartial::destination() const { return marker_ + std::string(kEngineFile); }

Result<std::string> EnginePartial::publish(RunningDownloads* running) {
    auto publish = [&](bool closing) -> Result<std::string> {
        if (closing) return Err{std::string("the application is closing")};
        auto moved = move_to_free_name(destination(), final_, running);
        if (running) running->remove_files_locked(final_);
        remove_partial_file(marker_, running ? running->journal() : nullptr);
        return moved;
    };
    auto published = running ? running->locked(publish) : publish(false);
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    return published;
}

void EnginePartial::remove(RunningDownloads* running) {
    auto remove = [&](bool) {
        if (running) running->remove_files_locked(final_);
        remove_partial_file(marker_, running ? running->journal() : nullptr);
    };
    if (running) running->locked(remove);
    else remove(false);
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}
