/*
 * Tracks partial download files so that a later start can remove the ones a killed run left.
 * create appends an intent line (kind, coarse time, path), creates the file exclusively, locks it
 * and appends a made line with its device, inode and birth time; clear appends a gone line. sweep
 * reads the records, examines each path, removes files that are still the recorded one and
 * unlocked, keeps those held or unclear, and rewrites the journal with what it kept. Every change
 * happens under an flock on the journal taken through open_locked, which also copes with rewrite
 * renaming a new file over it.
 */
#include "app/download/partial_journal.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "app/download/file_names.h"
#include "app/download/journal_lines.h"
#include "app/download/output_file.h"
#include "util/gobject_ptr.h"
#include "util/log.h"

namespace vorn::download {

namespace {
// Bounds both the reopen loop in open_locked and the name attempts in create.
constexpr int kMostTries = 100;
constexpr std::string_view kRandom = "XXXXXX";

std::string system_error(int code) { return g_strerror(code); }

// Owns one descriptor and closes it on destruction or move-assignment; release hands it out
// unclosed, as create does with the partial file it returns.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A file system's clock, coarse as its time stamps are: a file made after this has a change time
// no earlier.
std::int64_t coarse_now_ns() {
    // Seconds times 10^9 plus nanoseconds: 2 s and 5 ns give 2000000005, the same scale examine
    // uses for the change time.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// With no slash, rfind gives npos and substr returns the whole path; "a/b/journal" gives "a/b".
std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The journal, locked: the file now at the path, never one that a rewrite has just replaced.
Result<Fd> open_locked(const std::string& path, bool create) {
    // After locking, the path is stat'ed and compared by device and inode: a rewrite may have
    // renamed a new journal over it while this call waited, and a lock on the replaced file would
    // guard nothing, so the loop opens again.
    for (int attempt = 0; attempt < kMostTries; ++attempt) {
        // O_NONBLOCK keeps the open from waiting on a FIFO at the path; the S_ISREG check below
        // then refuses it.
        const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
        Fd fd(::open(path.c_str(), flags, 0600));
        // A missing folder is made with mode 0700 and the open tried once more; a failing mkdir
        // shows only as that open's error.
        if (fd.get() < 0 && errno == ENOENT && create) {
            g_mkdir_with_parents(folder_of(path).c_str(), 0700);
            fd = Fd(::open(path.c_str(), flags, 0600));
        }
        if (fd.get() < 0) return Err{system_error(errno)};
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return Err{system_error(errno)};
        if (!S_ISREG(opened.st_mode)) return Err{std::string("not a regular file")};
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return Err{system_error(errno)};
        }
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) return fd;
    }
    return Err{std::string("the journal keeps being replaced")};
}

// A zero-byte write also returns false, leaving errno as it was; append maps an errno of 0 to
// ENOSPC.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string random_letters() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    // The range end is exclusive, and the minus one leaves out the string's NUL, so indexes run
    // from 0 to 61.
    for (std::size_t i = 0; i < kRandom.size(); ++i) out += letters[g_random_int_range(0, sizeof letters - 1)];
    return out;
}

std::optional<PartialJournal::Identity> identity_of(int fd) {
    struct statx info {};
    // AT_EMPTY_PATH with "" describes the open descriptor itself; born_ns stays 0 when the file
    // system reports no birth time.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) return std::nullopt;
    PartialJournal::Identity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, 0};
    if (info.stx_mask & STATX_BTIME)
        identity.born_ns = static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
    return identity;
}

// ours: the recorded file, unlocked, now locked here; held: another process holds its lock; other:
// the path is no longer that file; unknown: it could not be told.
enum class Found { ours, held, other, unknown };

// What is at a recorded path now. For `ours`, `fd` keeps the file open and locked.
Found examine(const std::string& path, const PartialJournal::Record& record, Fd& fd) {
    fd = Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A missing path, a symbolic link refused by O_NOFOLLOW or a non-folder on the way cannot be
    // the recorded file; other errors such as EACCES leave it unknown.
    if (fd.get() < 0) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR ? Found::other : Found::unknown;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return Found::unknown;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return Found::other;
    if (record.identity) {
        // If statx fails, nullopt differs from the recorded identity, so the file counts as other
        // and is not removed.
        if (identity_of(fd.get()) != record.identity) return Found::other;
    } else {
        // Killed between making the file and recording what it is: only the empty file made after
        // the record can be it.
        const std::int64_t changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
        // With an intent at 100 ns, an empty file changed at 90 ns predates it and is other; one
        // changed at 100 ns or later is taken for the partial file.
        if (info.st_size != 0 || !record.intended_ns || changed < *record.intended_ns) return Found::other;
    }
    // The lock stays on `fd`, so nobody takes the file between here and sweep's unlink.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Found::held : Found::unknown;
    return Found::ours;
}
}

Result<PartialJournal::Records> PartialJournal::parse(const std::string& text) { return parse_records(text); }

Result<PartialJournal::Records> PartialJournal::read(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Err{system_error(errno)};
    // Checked before the string is allocated at that size.
    if (static_cast<std::uint64_t>(info.st_size) > kLongestJournal) return Err{std::string("too long")};
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t count = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return Err{system_error(errno)};
        // The file shrank since fstat: what was read is parsed.
        if (count == 0) break;
        got += static_cast<std::size_t>(count);
    }
    text.resize(got);
    return parse(text);
}

Status PartialJournal::rewrite(const Records& records) {
    // The full set goes to a separate file, is synced, then renamed over the journal, so a reader
    // sees the old or the new journal whole; a failure removes the new file and leaves the old
    // one.
    const std::string fresh = path_ + ".new";
    Fd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd.get() < 0) return Err{system_error(errno)};
    if (!write_all(fd.get(), record_lines(records)) || ::fsync(fd.get()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return Err{system_error(error)};
    }
    if (::rename(fresh.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(fresh.c_str());
        return Err{system_error(error)};
    }
    return success();
}

// One line, whole or not at all; then, past kCompactAt, the journal is rewritten with what is
// still recorded.
Status PartialJournal::append(int fd, const std::string& line) {
    struct stat before {};
    if (::fstat(fd, &before) != 0) return Err{system_error(errno)};
    if (!write_all(fd, line)) {
        // A line cut partway is truncated away; if that fails the journal may hold a broken line,
        // and unreadable_ stops further compaction, which would read it.
        const int error = errno ? errno : ENOSPC;
        if (::ftruncate(fd, before.st_size) != 0) unreadable_ = true;
        return Err{system_error(error)};
    }
    if (static_cast<std::size_t>(before.st_size) + line.size() <= kCompactAt || unreadable_) return success();
    auto records = read(fd);
    if (!records.ok()) {
        unreadable_ = true;
        log_line("The download journal " + path_ + " cannot be read: " + records.error() + "; it is kept");
        // The line itself was written, so the append counts as done.
        return success();
    }
    if (auto written = rewrite(*records); !written.ok())
        log_line("Failed to rewrite the download journal " + path_ + ": " + written.error());
    return success();
}

Result<int> PartialJournal::create(std::string& path, PartialKind kind) {
    // The last placeholder gets the letters; replace keeps the length, so random_at stays valid on
    // each try.
    const std::size_t random_at = path.rfind(kRandom);
    if (random_at == std::string::npos) return Err{system_error(EINVAL)};
    TRY(journal, open_locked(path_, true));
    for (int attempt = 0; attempt < kMostTries; ++attempt) {
        path.replace(random_at, kRandom.size(), random_letters());
        if (path_is_taken(path)) continue;
        // Recorded before the file exists: a run killed between the two leaves an intent that
        // examine matches by empty size and time.
        if (auto recorded = append(journal->get(), intent_line(kind, coarse_now_ns(), path)); !recorded.ok())
            return Err{"cannot record the partial file: " + recorded.error()};
        Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (file.get() < 0) {
            const int error = errno;
            (void)append(journal->get(), gone_line(path));
            if (error == EEXIST) continue;
            return Err{system_error(error)};
        }
        // Held until the file is closed, also by a process that is killed: a free lock marks a stale file.
        ::flock(file.get(), LOCK_EX | LOCK_NB);
        // Without a made line the record keeps only the intent, and examine falls back to the
        // size-and-time test.
        if (auto identity = identity_of(file.get())) (void)append(journal->get(), made_line(kind, *identity, path));
        // The partial file stays open and locked for the caller; the journal's lock goes when
        // `journal` is closed.
        return file.release();
    }
    return Err{system_error(EEXIST)};
}

void PartialJournal::clear(const std::string& path) {
    auto journal = open_locked(path_, true);
    if (!journal.ok()) {
        log_line("Failed to update the download journal " + path_ + ": " + journal.error());
        return;
    }
    if (auto cleared = append(journal->get(), gone_line(path)); !cleared.ok())
        log_line("Failed to update the download journal " + path_ + ": " + cleared.error());
}

Result<PartialJournal::Swept> PartialJournal::sweep() {
    auto journal = open_locked(path_, false);
    // No journal yet means nothing to sweep; the error is recognised by its text.
    if (!journal.ok() && journal.error() == system_error(ENOENT)) return Swept{};
    if (!journal.ok()) {
        unreadable_ = true;
        return Err{journal.error()};
    }
    auto records = read(journal->get());
    if (!records.ok()) {
        unreadable_ = true;
        return Err{records.error()};
    }
    Swept swept;
    Records kept;
    for (const auto& [path, record] : *records) {
        Fd fd;
        switch (examine(path, record, fd)) {
        case Found::other: continue;
        // Held files are counted and kept; unknown ones are kept uncounted, for a later sweep.
        case Found::held: ++swept.held; [[fallthrough]];
        case Found::unknown: kept.emplace(path, record); continue;
        case Found::ours: break;
        }
        // The marker goes last: while it is there, its record still names what the engine left.
        if (record.kind == PartialKind::engine)
            for (const auto& companion : engine_companions(path)) ::unlink(companion.c_str());
        // A file already gone counts as removed, and its record is dropped.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
            ++swept.removed;
        } else {
            log_line("Failed to remove partial download " + path + ": " + system_error(errno));
            kept.emplace(path, record);
        }
    }
    // Only what is still recorded: the journal starts each run small.
    if (auto written = rewrite(kept); !written.ok()) return Err{"cannot rewrite it: " + written.error()};
    return swept;
}

}
