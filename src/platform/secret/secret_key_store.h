#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/passkey/device_key.h"

namespace vorn::platform::secret {

// The session's Secret Service (GNOME Keyring, KWallet) on the session bus.
enum class SecretServiceState {
    Running,      // "org.freedesktop.secrets" has an owner, or was started now
    Absent,       // no session bus, or nothing owns the name and nothing can start it
    CannotStart,  // the bus knows how to start it, but it does not come up
};

// Asks the bus, starting the service when it can be started (that may take a while).
SecretServiceState secret_service_state(std::string* why = nullptr);

// Whether the session has a Secret Service: one that runs or that the bus knows how to start.
// Cheap: starts nothing.
bool secret_service_present();

// The device key as a secret of the program's own schema in the Secret Service, one per data
// folder, in the default collection (the login keyring, unlocked with the user's session). A
// locked keyring is an error of its own kind until prepare() has it unlocked through the
// service, which shows the desktop's prompt.
std::shared_ptr<passkey::DeviceKeyStore> secret_key_store(std::filesystem::path data_folder);

// The device key of the data folder: in the Secret Service when the session has one, else in
// "keys/device.key" inside the folder. A key file left from a session without the service is moved
// there while the service holds no key, and kept beside the service's key otherwise (other_key),
// so that every passkey opens with the key it was wrapped under. A service that is absent or
// cannot start is named by unreachable(). The choice is made on first use, so merely making the
// store touches nothing; the first key is kept under the store's lock file, so two instances keep
// one key. load() and keep() never ask the user; prepare() unlocks the keyring on the main loop.
std::shared_ptr<passkey::DeviceKeyStore> device_key_store(std::filesystem::path data_folder);

}
