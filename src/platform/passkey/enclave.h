#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <openssl/evp.h>

#include "platform/passkey/device_key.h"
#include "platform/passkey/presence.h"
#include "util/bytes.h"
#include "util/gobject_ptr.h"

namespace vorn::platform {

// Codes in the "[Vorn] Passkey {step} failed: {code}" lines.
enum class KeyError : int {
    DeviceKeyUnavailable = -1,
    CryptoFailure = -2,
    MalformedTokenData = -3,
    TokenNotAuthentic = -4,
    PresenceRefused = -5,
    ContextInvalidated = -6,
};

// Writes "[Vorn] Passkey {step} failed: {code}".
void report_key_error(std::string_view step, KeyError code);

// A new P-256 private key and its token data, the only form in which it is kept.
class EnclaveKey {
public:
    using KeyPtr = CPtr<EVP_PKEY, EVP_PKEY_free>;
    EnclaveKey(KeyPtr key, Bytes token_data) : key_(std::move(key)), token_data_(std::move(token_data)) {}

    // The uncompressed point (65 bytes: 0x04, X, Y); none (and a log line) when it cannot be had.
    std::optional<Bytes> public_key() const;
    const Bytes& token_data() const { return token_data_; }

private:
    KeyPtr key_;
    Bytes token_data_;
};

// Device-bound P-256 keys: private keys leave it only sealed under the device key kept in
// `key_folder` (see device_key.h). Safe to use from several threads.
class Enclave {
public:
    explicit Enclave(std::filesystem::path key_folder);

    // A new key whose signing asks for the user's presence when `presence_required`.
    std::optional<EnclaveKey> create_key(bool presence_required);

    // Rebuilds the key from its token data, asks for presence through the context when the key
    // requires it, and signs ECDSA P-256 with SHA-256 (the message is hashed here), answering the
    // DER signature. None on any failure: altered or foreign token data, a refused prompt, an
    // invalidated context.
    std::optional<Bytes> sign_with_key(ByteView token_data, AuthContext& context, ByteView message);

    // Whether keys can be made here: probed once with a throw-away key, then remembered.
    bool available();

private:
    std::optional<DeviceKey> device_key();

    std::filesystem::path key_folder_;
    std::mutex mutex_;
    std::optional<DeviceKey> device_key_;
    std::once_flag probed_;
    bool available_ = false;
};

// Where the program keeps the device key: a private folder inside the application data folder,
// beside the passkey store.
inline std::filesystem::path key_folder(const std::filesystem::path& app_data_dir) { return app_data_dir / "keys"; }

// 16 random bytes for a new credential id; none when the generator fails.
std::optional<Bytes> random_credential_id();

}
