#pragma once
#include <string.h>

#include <cstddef>

namespace vorn::platform::passkey {

// Clears a secret where the compiler may not drop the stores as dead. Done without libcrypto, so
// that wiping a password or a key file that was never used for a passkey does not open it.
inline void wipe_secret(void* data, std::size_t size) {
    if (data && size > 0) ::explicit_bzero(data, size);
}

}
