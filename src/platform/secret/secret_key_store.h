#pragma once
#include <filesystem>
#include <memory>

#include "platform/passkey/device_key.h"

namespace vorn::platform {

// Whether the session has a Secret Service (GNOME Keyring, KWallet): a session bus on which
// "org.freedesktop.secrets" has an owner or can be started.
bool secret_service_present();

// The device key as a secret of the program's own schema in the Secret Service, one per data
// folder, in the default collection (the login keyring, unlocked with the user's session).
std::shared_ptr<DeviceKeyStore> secret_key_store(std::filesystem::path data_folder);

// The device key of the data folder: in the Secret Service when the session has one (a key file
// left from a session without it is moved there), else in "keys/device.key" inside the folder.
// The choice is made on first use, so merely making the store touches nothing.
std::shared_ptr<DeviceKeyStore> device_key_store(std::filesystem::path data_folder);

}
