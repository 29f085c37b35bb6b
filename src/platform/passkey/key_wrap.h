#pragma once
#include <cstddef>
#include <optional>

#include "platform/passkey/device_key.h"
#include "util/bytes.h"

namespace vorn::platform::passkey {

struct CryptoLibrary;

// Token data: a private key sealed with AES-256-GCM under the device key.
//   header (5 bytes: "VPK", version 1, flags) | nonce (12) | ciphertext | tag (16)
// The header is the authenticated data, so the presence flag cannot be stripped or flipped.
inline constexpr std::size_t kTokenHeaderSize = 5;
inline constexpr std::size_t kTokenFlagsOffset = 4;
inline constexpr std::uint8_t kTokenPresenceRequired = 0x01;

// Plain key bytes, wiped when dropped.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

struct UnwrappedKey {
    SecretBytes private_key;  // DER
    bool presence_required = false;
};

enum class UnwrapFailure { Malformed, NotAuthentic };

std::optional<Bytes> wrap_private_key(const CryptoLibrary& crypto, const DeviceKey& device_key, ByteView private_key,
                                      bool presence_required);
Result<UnwrappedKey, UnwrapFailure> unwrap_private_key(const CryptoLibrary& crypto, const DeviceKey& device_key,
                                                       ByteView token_data);

}
