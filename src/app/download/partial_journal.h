#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "util/result.h"

namespace vorn::download {

// The journal's file name in the program's data folder.
constexpr const char* kPartialJournalName = "downloads.journal";

// A command download's partial file, or an engine download's marker with the engine's files
// beside it.
enum class PartialKind { command, engine };

// The partial files this program made, recorded in a small journal in its data folder, so that a
// start removes what a killed run left and never a file by its name alone. A file is recorded
// before it exists and again with its identity (device, inode and, where the file system keeps
// one, birth time) once it does; its record is
// cleared once it is renamed or removed. Records are single appended lines; every instance takes
// the journal's lock for each, and the journal is rewritten (a new file renamed over it) once it
// grows past kCompactAt. A journal that cannot be read is kept and reported, and nothing is removed
// by it.
class PartialJournal {
public:
    static constexpr std::size_t kCompactAt = 256 * 1024;
    static constexpr std::size_t kLongestJournal = 4 * 1024 * 1024;

    explicit PartialJournal(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // Creates a new file at `path`, whose last "XXXXXX" becomes six random letters and digits,
    // create-new, mode 0666 before the umask, and takes its lock; recorded before it is made. The
    // file's descriptor, or the system's error (also when it cannot be recorded).
    Result<int> create(std::string& path, PartialKind kind);
    // After the partial file (and, for an engine download, its companions) is gone.
    void clear(const std::string& path);

    struct Swept {
        int removed = 0;  // partial files deleted
        int held = 0;     // kept: a running instance holds them
    };
    // The start's sweep: deletes the recorded files that no running instance holds, and with an
    // engine download's marker what the engine left beside it; a path that now holds something
    // else (another file, a link) is forgotten and kept. An error when the journal cannot be read.
    Result<Swept> sweep();

    // Which file a record names: another file made at the path later differs in one of these.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t born_ns = 0;  // 0 where the file system keeps no birth time
        bool operator==(const Identity&) const = default;
    };
    // One path's standing, as the journal holds it.
    struct Record {
        PartialKind kind = PartialKind::command;
        std::optional<std::int64_t> intended_ns;  // recorded before the file existed
        std::optional<Identity> identity;
    };
    using Records = std::map<std::string, Record>;
    // The records of the journal's text; an error for text that is not a journal's.
    static Result<Records> parse(const std::string& text);

private:
    Status append(int fd, const std::string& line);
    Status rewrite(const Records& records);
    Result<Records> read(int fd);
    std::string path_;
    // Once found unreadable, never rewritten by this process.
    std::atomic<bool> unreadable_{false};
};

}
