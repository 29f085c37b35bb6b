#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

typedef struct _GCancellable GCancellable;

namespace vorn::platform::passkey {

using DeviceKey = std::array<std::uint8_t, 32>;

inline constexpr const char* kDeviceKeyFile = "device.key";

// Why a kept key cannot be had.
struct KeyStoreError {
    enum class Kind {
        Unreadable,  // the place cannot be read, or holds no usable key
        Locked,      // the keyring holding it is locked and was not unlocked
        NoKeyring,   // the place works but has nowhere to keep a key (a Secret Service without a default keyring)
    };
    KeyStoreError(std::string detail) : detail(std::move(detail)) {}  // NOLINT: an unreadable key
    KeyStoreError(Kind kind, std::string detail) : kind(kind), detail(std::move(detail)) {}
    Kind kind = Kind::Unreadable;
    std::string detail;
};

template <typename T>
using KeyResult = Result<T, KeyStoreError>;

// Where the key that wraps every passkey's private key on this device is kept. Safe to use from
// several threads and processes.
class DeviceKeyStore {
public:
    virtual ~DeviceKeyStore() = default;
    // The kept key; none when no key has been kept yet; an error when it cannot be read. A locked
    // keyring is unlocked first (the desktop asks the user); one left locked is an error.
    virtual KeyResult<std::optional<DeviceKey>> load() = 0;
    // Keeps `candidate` unless a key is kept already, and answers the key that is kept then: a key
    // is never replaced, because that would orphan every passkey wrapped under it. A locked
    // keyring is unlocked first (the desktop asks the user).
    virtual KeyResult<DeviceKey> keep(const DeviceKey& candidate) = 0;
    // A key that passkeys stored earlier may be wrapped under besides the kept one (a key file left
    // from a session without the Secret Service, while the service keeps another key); none when
    // there is no such key. Never asks the user.
    virtual KeyResult<std::optional<DeviceKey>> other_key() { return std::optional<DeviceKey>(); }
    // Where kept keys may be that this session cannot reach (a Secret Service that is absent or
    // cannot start), as the user would look for it; none when every place is reachable. May wait
    // for a desktop service to start.
    virtual std::optional<std::string> unreachable() { return std::nullopt; }
    // Readies the kept key for load() and keep(), which never ask the user: a locked keyring is
    // unlocked (and, when `may_create`, a missing one made) through the desktop's prompt,
    // asynchronously. Main thread; `done` runs once on the main loop, never from within this call:
    // with true also after a refusal (load() then tells it), with false as soon as `cancellable`
    // is cancelled first (a prompt already up is left to the user, whose answer still counts).
    virtual void prepare(bool may_create, GCancellable* cancellable, std::function<void(bool ready)> done);
    // The key's place, as the user would look for it.
    virtual std::string name() const = 0;
};

// "device.key" (mode 0600) in `folder` (mode 0700, made with its parents when a key is kept). A
// file of the wrong size is an error, never replaced.
std::shared_ptr<DeviceKeyStore> file_key_store(std::filesystem::path folder);

// Kept in the first store; a key found only in `legacy` is moved into `primary` (and its file
// removed once `primary` holds that same key), so keys made before `primary` existed keep
// working. While `primary` keeps another key, the legacy key stays and is the other key. While
// `primary` has no keyring to keep a key in, a new key is kept in `legacy` (with a line saying so)
// and moves in once there is one.
std::shared_ptr<DeviceKeyStore> moving_key_store(std::shared_ptr<DeviceKeyStore> primary,
                                                 std::shared_ptr<DeviceKeyStore> legacy,
                                                 std::filesystem::path legacy_file);

// 32 fresh random bytes; none when the generator fails.
std::optional<DeviceKey> random_device_key();

}
