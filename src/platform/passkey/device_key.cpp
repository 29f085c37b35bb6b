/*
 * Keeps the 32-byte device key in a file, and layers a store that moves a key from a legacy store
 * into a primary one. FileKeyStore reads device.key from a folder it keeps private. When it keeps
 * a key, any key already in the file wins; otherwise the candidate is written to a temporary file,
 * linked into place and read back, so racing processes all end up with the same key.
 * MovingKeyStore asks the primary store first and moves a legacy key into it on load, wiping and
 * removing the legacy file once the primary store holds that same key. When the primary store has
 * no keyring, it keeps new keys in the legacy store.
 */
#include "platform/passkey/device_key.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "framework/main_thread.h"
#include "platform/passkey/crypto_library.h"
#include "platform/passkey/wipe.h"
#include "util/log.h"

namespace vorn::platform::passkey {
namespace {

namespace fs = std::filesystem;

// It reads errno when called, so it must come straight after the failing system call.
std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Owns one descriptor and closes it once, on destruction; a negative value, as a failed open
// gives, means none.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// A folder that already exists is accepted. A mode such as 0755 gives 0755 & 077 = 055, which is
// not zero, so it is narrowed to 0700; a folder that is already 0700 is left untouched.
Status private_folder(const fs::path& folder) {
    std::error_code error;
    // Failures here go unreported: if the parents are missing, the mkdir below fails with ENOENT
    // and that error is returned.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Err{system_error("cannot create " + folder.string())};
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return Err{system_error("cannot inspect " + folder.string())};
    if (!S_ISDIR(info.st_mode)) return Err{folder.string() + " is not a folder"};
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return Err{system_error("cannot restrict " + folder.string())};
    return success();
}

// nullopt: no such file; an error: a file we cannot use.
std::optional<KeyResult<DeviceKey>> read_key(const fs::path& file) {
    // O_NOFOLLOW makes a symlink at the key's place fail to open instead of being followed; only
    // ENOENT counts as no key.
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        return KeyResult<DeviceKey>(Err{system_error("cannot open " + file.string())});
    }
    DeviceKey key{};
    std::size_t filled = 0;
    // It reads one byte past the key. Once 32 bytes are filled, it asks for one more into `extra`.
    // A 40-byte file then reaches filled = 33, the loop ends, and the size check below fails. A
    // 20-byte file meets end of file at 20 and fails that check too.
    while (filled <= key.size()) {
        std::uint8_t extra[1];
        std::uint8_t* into = filled < key.size() ? key.data() + filled : extra;
        std::size_t room = filled < key.size() ? key.size() - filled : 1;
        ssize_t n = ::read(fd.get(), into, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return KeyResult<DeviceKey>(Err{system_error("cannot read " + file.string())});
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled != key.size()) {
        // The partial key is wiped before the error is returned.
        wipe_secret(key.data(), key.size());
        return KeyResult<DeviceKey>(Err{file.string() + " does not hold a 32-byte key"});
    }
    ::fchmod(fd.get(), 0600);  // tighten a key file someone loosened
    return KeyResult<DeviceKey>(key);
}

// Retries short writes and EINTR; an error or a zero-byte write answers false.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the key under a private name, then links it into place: the key file appears whole or
// not at all, and when another process got there first its key stands.
Status place_key(const fs::path& folder, const fs::path& file, const DeviceKey& key) {
    // The temporary file sits in the same folder, so the link below stays on one filesystem;
    // mkstemp replaces the XXXXXX in place.
    std::string temp_name = (folder / ".device.key.XXXXXX").string();
    Fd fd(::mkstemp(temp_name.data()));
    if (!fd) return Err{system_error("cannot create a key in " + folder.string())};
    // fsync comes before the link, so the name never points at a key whose bytes are not yet on
    // disk.
    bool written = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), key.data(), key.size()) &&
                   ::fsync(fd.get()) == 0;
    // errno is saved here, before link or unlink can overwrite it.
    int error = written ? 0 : errno;
    // link never replaces an existing name. EEXIST means another process placed its key first, and
    // keep() reads that key back rather than failing.
    if (written && ::link(temp_name.c_str(), file.c_str()) != 0 && errno != EEXIST) error = errno;
    ::unlink(temp_name.c_str());
    if (error != 0) {
        errno = error;
        return Err{system_error((written ? "cannot place " : "cannot write ") + file.string())};
    }
    // Syncing the folder makes the new name durable; a failure here is ignored, since the key is
    // already in place.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return success();
}

class FileKeyStore : public DeviceKeyStore {
public:
    explicit FileKeyStore(fs::path folder) : folder_(std::move(folder)), file_(folder_ / kDeviceKeyFile) {}

    // No file gives an empty optional rather than an error.
    KeyResult<std::optional<DeviceKey>> load() override {
        auto existing = read_key(file_);
        if (!existing) return std::optional<DeviceKey>();
        if (!*existing) return Err{existing->error()};
        return std::optional<DeviceKey>(**existing);
    }

    // The key is read before placing and again after. The first read lets an existing key win. The
    // second answers whichever key ended up in the file: ours, or one a racing process linked
    // first.
    KeyResult<DeviceKey> keep(const DeviceKey& candidate) override {
        if (auto ready = private_folder(folder_); !ready) return Err{ready.error()};
        if (auto existing = read_key(file_)) return std::move(*existing);
        if (auto placed = place_key(folder_, file_, candidate); !placed) return Err{placed.error()};
        if (auto existing = read_key(file_)) return std::move(*existing);
        return Err{file_.string() + " vanished after it was created"};
    }

    std::string name() const override { return file_.string(); }

private:
    fs::path folder_;
    fs::path file_;
};

class MovingKeyStore : public DeviceKeyStore {
public:
    MovingKeyStore(std::shared_ptr<DeviceKeyStore> primary, std::shared_ptr<DeviceKeyStore> legacy, fs::path legacy_file)
        : primary_(std::move(primary)), legacy_(std::move(legacy)), legacy_file_(std::move(legacy_file)) {}

    KeyResult<std::optional<DeviceKey>> load() override {
        auto kept = primary_->load();
        // A primary error, or a key the primary store holds, is answered as it is; only an empty
        // primary store goes on to the legacy store.
        if (!kept || *kept) return kept;
        TRY(old, legacy_->load());
        if (!*old) return std::optional<DeviceKey>();
        auto moved = primary_->keep(**old);
        // A primary store without a keyring serves the legacy key as it is, and the file stays.
        if (!moved && moved.error().kind == KeyStoreError::Kind::NoKeyring) return old;
        if (!moved) return Err{moved.error()};
        // The file is removed only when the primary store answers this very key. If another key
        // was there first, the legacy key stays and other_key() answers it.
        if (*moved == **old) forget_legacy();
        return std::optional<DeviceKey>(*moved);
    }

    // Where `primary` has no keyring, the file is kept as where the service cannot start: a
    // passkey can be made, and its key moves into the service once there is a keyring.
    KeyResult<DeviceKey> keep(const DeviceKey& candidate) override {
        // Loading first also moves in a legacy key, so that key wins over the candidate.
        TRY(kept, load());
        if (*kept) return **kept;
        auto placed = primary_->keep(candidate);
        // Anything but NoKeyring, whether success or another error, is answered from the primary
        // store.
        if (placed || placed.error().kind != KeyStoreError::Kind::NoKeyring) return placed;
        log_line("Passkey device key kept in " + legacy_->name() + ": " + placed.error().detail +
                 "; the key moves into the service once it has one");
        return legacy_->keep(candidate);
    }

    // Passkeys made while the file was the only key stay wrapped under it: it is never replaced,
    // only removed once the primary store keeps the very same key.
    // A file the primary store has no key for moves in first, and is gone then.
    KeyResult<std::optional<DeviceKey>> other_key() override {
        (void)load();  // a failure here is told when the kept key itself is needed
        return legacy_->load();
    }

    // Only the primary store needs readying; the legacy file is read without a prompt.
    void prepare(bool may_create, GCancellable* cancellable, std::function<void(bool)> done) override {
        primary_->prepare(may_create, cancellable, std::move(done));
    }

    std::string name() const override { return primary_->name(); }

private:
    // The file copy would let anyone who reads the data folder unwrap the passkeys.
    void forget_legacy() {
        // The file is overwritten with zeros, at most 32 bytes and never past its current size,
        // before it is removed. Each step's failure is ignored, so removal is still tried.
        std::error_code ignored;
        auto size = fs::file_size(legacy_file_, ignored);
        if (!ignored) {
            Fd fd(::open(legacy_file_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
            if (fd) {
                DeviceKey zeros{};
                write_all(fd.get(), zeros.data(), std::min<std::size_t>(size, zeros.size()));
                ::fsync(fd.get());
            }
        }
        fs::remove(legacy_file_, ignored);
    }

    std::shared_ptr<DeviceKeyStore> primary_;
    std::shared_ptr<DeviceKeyStore> legacy_;
    fs::path legacy_file_;
};

}

// No prompt here. Cancellation is checked once, and the answer is posted to the main loop, so
// `done` never runs inside this call; GLib treats a null cancellable as not cancelled.
void DeviceKeyStore::prepare(bool, GCancellable* cancellable, std::function<void(bool)> done) {
    bool ready = !g_cancellable_is_cancelled(cancellable);
    kiln::post_to_main([ready, done = std::move(done)] { done(ready); });
}

std::shared_ptr<DeviceKeyStore> file_key_store(fs::path folder) {
    return std::make_shared<FileKeyStore>(std::move(folder));
}

std::shared_ptr<DeviceKeyStore> moving_key_store(std::shared_ptr<DeviceKeyStore> primary,
                                                 std::shared_ptr<DeviceKeyStore> legacy, fs::path legacy_file) {
    return std::make_shared<MovingKeyStore>(std::move(primary), std::move(legacy), std::move(legacy_file));
}

// None both when libcrypto could not be opened and when RAND_bytes does not answer 1.
std::optional<DeviceKey> random_device_key() {
    const auto& crypto = crypto_library();
    DeviceKey key{};
    if (!crypto || crypto->RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    return key;
}

}
