/*
 * Keeps passkeys in a JSON file. load_store reads and parses it, store_text writes its text, and
 * save_store replaces it through a temporary file, fsync and rename. add_passkey is the
 * read-modify-write path: it holds a lock file in the store's folder while it loads, upserts and
 * saves, so writers that take the lock go one at a time. A missing file loads as an empty store.
 * An unreadable or unparsable file is an error, and add_passkey then returns before saving
 * anything.
 */
#include "app/passkey/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/passkey/file_lock.h"
#include "util/json/record.h"
#include "util/json/utf8.h"
#include "util/log.h"
#include "util/state_file.h"

namespace vorn::passkey {
namespace {

namespace fs = std::filesystem;

// strerror reads errno, so this must run right after the failing call, before any other call can
// change errno.
std::string errno_text() { return std::strerror(errno); }

// Owns one descriptor and closes it when destroyed. Copying is deleted so that two owners can
// never close the same descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Resetting to -1 keeps the destructor from closing a descriptor a second time.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

const json::RecordReader<Passkey>& passkey_reader() {
    static const json::RecordReader<Passkey> reader(
        "Passkey", {json::required("id", &Passkey::id, json::read_string),
                    json::required("rp_id", &Passkey::rp_id, json::read_string),
                    json::required("user_handle", &Passkey::user_handle, json::read_string),
                    json::required("user_name", &Passkey::user_name, json::read_string),
                    json::required("display_name", &Passkey::display_name, json::read_string),
                    json::required("key", &Passkey::key, json::read_string),
                    json::required("created", &Passkey::created, json::read_u64)});
    return reader;
}

const json::RecordReader<Store>& store_reader() {
    static const json::RecordReader<Store> reader(
        "Store", {json::with_default("passkeys", &Store::passkeys, json::list(passkey_reader()))});
    return reader;
}

// The whole file; nullopt text for a missing file.
Result<std::optional<std::string>> read_file(const fs::path& path) {
    // Thousands of passkeys fit many times over.
    constexpr std::size_t limit = 16 * 1024 * 1024;
    auto text = read_state_file(path.string(), limit);
    // A read error or a missing file (nullopt) is passed on unchanged.
    if (!text.ok() || !*text) return text;
    // UTF-8 is checked before parsing, so bad bytes fail with this message instead of a parse
    // error.
    if (!json::is_valid_utf8(**text)) return Err{"stream did not contain valid UTF-8"};
    return text;
}

Status write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        // A write cut short by a signal is retried, and a partial write moves on past the bytes
        // already written.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err{errno_text()};
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return success();
}

// "passkeys.json" becomes "passkeys.json.tmp", and a path with another extension, such as
// "store.dat", becomes "store.json.tmp".
fs::path temporary_path(fs::path path) { return path.replace_extension(".json.tmp"); }
// The lock file has a fixed name, so stores kept in the same folder share one lock.
fs::path lock_path(const fs::path& path) { return path.parent_path() / platform::passkey::kStoreLockFile; }

Status create_parent(const fs::path& path) {
    if (!path.has_parent_path()) return success();
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return Err{error.message()};
    return success();
}

}

Result<Store> load_store(const fs::path& path) {
    auto text = read_file(path);
    if (!text) {
        log_line("The passkey store could not be read: " + text.error());
        return Err{text.error()};
    }
    // A missing file is an empty store, not an error.
    if (!*text) return Store{};
    auto store = json::read_text(**text, store_reader());
    if (!store) {
        log_line("The passkey store could not be parsed");
        return Err{store.error().to_string()};
    }
    return std::move(store).value();
}

void upsert(Store& store, Passkey passkey) {
    // A new passkey replaces any passkey with the same relying party and user handle, and goes to
    // the end of the list.
    std::erase_if(store.passkeys, [&](const Passkey& stored) {
        return stored.rp_id == passkey.rp_id && stored.user_handle == passkey.user_handle;
    });
    store.passkeys.push_back(std::move(passkey));
}

std::string store_text(const Store& store) {
    // ordered_json keeps insertion order, so fields are written in this order rather than sorted.
    nlohmann::ordered_json passkeys = nlohmann::ordered_json::array();
    for (const Passkey& p : store.passkeys) {
        passkeys.push_back({{"id", p.id},
                            {"rp_id", p.rp_id},
                            {"user_handle", p.user_handle},
                            {"user_name", p.user_name},
                            {"display_name", p.display_name},
                            {"key", p.key},
                            {"created", p.created}});
    }
    nlohmann::ordered_json file = {{"passkeys", std::move(passkeys)}};
    // Text that is not valid UTF-8 makes dump throw; save_store catches that.
    return file.dump(2);
}

Status save_store(const fs::path& path, const Store& store) { return detail::save_store(path, store, {}); }

// before_rename runs after the temporary file is synced and before it replaces the store;
// save_store passes an empty one.
Status detail::save_store(const fs::path& path, const Store& store, const std::function<void()>& before_rename) {
    if (auto made = create_parent(path); !made) return made;
    std::string text;
    try {
        text = store_text(store);
    } catch (const nlohmann::json::exception&) {
        return Err{"the passkey text is not valid UTF-8"};
    }
    const fs::path temporary = temporary_path(path);
    // Mode 0600 applies only when the file is created here.
    Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return Err{errno_text()};
    // A temporary file left by an earlier failure keeps its old mode through O_CREAT.
    if (::fchmod(file.get(), 0600) != 0) return Err{errno_text()};
    if (auto written = write_all(file.get(), text); !written) return written;
    if (::fsync(file.get()) != 0) return Err{errno_text()};
    if (before_rename) before_rename();
    // The temporary file sits beside the target, in the same folder, so the rename replaces the
    // store in one step.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return Err{errno_text()};
    // The rename itself must survive a crash; failing to sync the folder does not fail the save.
    Fd folder(::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    // The descriptor closes here; a close error does not fail the save.
    file.close();
    return success();
}

Status add_passkey(const fs::path& path, Passkey passkey) {
    auto fail = [](const std::string& cause) -> Status {
        log_line("Failed to save a passkey: " + cause);
        return Err{cause};
    };
    if (auto made = create_parent(path); !made) return fail(made.error());
    // The folder is created first because the lock file lives in it.
    auto lock = platform::passkey::FileLock::take(lock_path(path));
    if (!lock) return fail(lock.error());

    // Loading under the lock means a concurrent add cannot save a store that drops this passkey or
    // the other writer's.
    TRY(store, load_store(path));  // logs its own line
    upsert(*store, std::move(passkey));
    if (auto saved = save_store(path, *store); !saved) return fail(saved.error());
    return success();  // dropping the lock releases it
}

}
