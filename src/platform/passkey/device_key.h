#pragma once
#include <array>
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace vorn::platform {

using DeviceKey = std::array<std::uint8_t, 32>;

inline constexpr const char* kDeviceKeyFile = "device.key";

// The key that wraps every passkey's private key on this device: "device.key" (mode 0600) in
// `folder` (mode 0700, created with its parents when missing). The first caller creates it
// atomically; every later caller, in any process, reads the same key. A file of the wrong size
// is an error, never replaced: replacing it would orphan every stored passkey.
Result<DeviceKey> load_or_create_device_key(const std::filesystem::path& folder);

}
