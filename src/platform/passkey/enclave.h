#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/passkey/device_key.h"
#include "util/bytes.h"
#include "util/gobject_ptr.h"

typedef struct evp_pkey_st EVP_PKEY;  // as OpenSSL declares it; its headers stay out of this one

namespace vorn::platform::passkey {

// Frees a key through the library that made it (see crypto_library.h).
void free_key(EVP_PKEY* key);

// Held by pool work that makes, opens or uses keys: when it ends, what the crypto library kept for
// the worker thread is freed, since the pool's workers are not ended at exit.
struct KeyWorkScope {
    KeyWorkScope() = default;
    KeyWorkScope(const KeyWorkScope&) = delete;
    KeyWorkScope& operator=(const KeyWorkScope&) = delete;
    ~KeyWorkScope();
};

// Codes in the "[Vorn] Passkey {step} failed: {code}" lines.
enum class KeyError : int {
    CryptoFailure = -2,
    MalformedTokenData = -3,
    TokenNotAuthentic = -4,
    PresenceRefused = -5,
    ContextInvalidated = -6,
    WrongPassword = -7,
};

// Writes "[Vorn] Passkey {step} failed: {code}".
void report_key_error(std::string_view step, KeyError code);

// A new P-256 private key and its token data, the only form in which it is kept.
class EnclaveKey {
public:
    using KeyPtr = CPtr<EVP_PKEY, free_key>;
    EnclaveKey(KeyPtr key, Bytes token_data) : key_(std::move(key)), token_data_(std::move(token_data)) {}

    // The uncompressed point (65 bytes: 0x04, X, Y); none (and a log line) when it cannot be had.
    std::optional<Bytes> public_key() const;
    const Bytes& token_data() const { return token_data_; }

private:
    KeyPtr key_;
    Bytes token_data_;
};

// A key rebuilt from its token data, kept only while one signature is made.
class SigningKey {
public:
    SigningKey(EnclaveKey::KeyPtr key, bool presence_required)
        : key_(std::move(key)), presence_required_(presence_required) {}

    // Whether the user must be verified before it signs.
    bool presence_required() const { return presence_required_; }
    // ECDSA P-256 with SHA-256 (the message is hashed here): the DER signature; none (and a line)
    // when it cannot be made.
    std::optional<Bytes> sign(ByteView message) const;

private:
    EnclaveKey::KeyPtr key_;
    bool presence_required_;
};

// Whether a missing device key may be made: only while no stored passkey is wrapped under one.
enum class DeviceKeyUse { MayCreate, MustExist };

// Device-bound P-256 keys: private keys leave it only sealed under the device key of `keys`
// (see device_key.h). Safe to use from several threads.
class Enclave {
public:
    explicit Enclave(std::shared_ptr<DeviceKeyStore> keys);

    // A new key whose signing asks for the user's verification when `presence_required`.
    std::optional<EnclaveKey> create_key(bool presence_required, DeviceKeyUse use);

    // Rebuilds the key from its token data, with the kept device key or the other one (see
    // DeviceKeyStore::other_key); none (and a line) on a missing device key or altered or foreign
    // token data. Does not ask the user: whoever signs with it verifies them first when the key
    // requires it (see key_signing.h), and readies the keys before (see prepare).
    std::shared_ptr<const SigningKey> open_key(ByteView token_data);

    // Whether keys can be made here: probed once with a throw-away key, then remembered. Touches
    // no key store.
    bool available();

    // Whether every stored passkey (`stored`: their token data) can be opened here: false, with a
    // line naming where its key is, when one needs a key from a Secret Service this session does
    // not have or cannot start. True with none stored. May wait for the service to start.
    bool keys_reachable(const std::vector<Bytes>& stored);

    // Readies the device key before the pool uses it: unlocks the keyring through the desktop's
    // prompt on the main loop (see DeviceKeyStore::prepare). `done(false)` at once when cancelled.
    void prepare(DeviceKeyUse use, GCancellable* cancellable, std::function<void(bool ready)> done);

private:
    std::optional<DeviceKey> device_key(DeviceKeyUse use);
    std::optional<DeviceKey> other_key();
    void report_unreadable(const KeyStoreError& error) const;

    std::shared_ptr<DeviceKeyStore> keys_;
    std::mutex mutex_;
    std::optional<DeviceKey> device_key_;
    std::optional<std::optional<DeviceKey>> other_key_;  // once looked for
    std::once_flag probed_;
    bool available_ = false;
};

// 16 random bytes for a new credential id; none when the generator fails.
std::optional<Bytes> random_credential_id();

}
