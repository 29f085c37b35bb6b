/*
 * Makes, wraps, unwraps and signs with P-256 keys through the lazily opened libcrypto table.
 * Enclave holds the device key that wraps every private key. create_key makes a key, encodes it as
 * DER and wraps it under that device key. open_key unwraps token data with the other key first,
 * then the device key, and rebuilds a key only if it is on P-256. A mutex guards both cached keys.
 * Each failure writes a log line.
 */
#include "platform/passkey/enclave.h"

#include <cstring>
#include <string>

#include "platform/passkey/crypto_library.h"
#include "platform/passkey/key_wrap.h"
#include "platform/passkey/wipe.h"
#include "util/log.h"

namespace vorn::platform::passkey {
namespace {

// A context exists only once the library is open.
void free_digest_context(EVP_MD_CTX* context) {
    if (const auto& crypto = crypto_library()) crypto->EVP_MD_CTX_free(context);
}

using DigestContext = CPtr<EVP_MD_CTX, free_digest_context>;

// What EVP_EC_gen("P-256") does, through the table; the curve name is only read.
EnclaveKey::KeyPtr new_p256_key(const CryptoLibrary& crypto) {
    return EnclaveKey::KeyPtr(crypto.EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", const_cast<char*>("P-256")));
}

// i2d_PrivateKey allocates `der`. Its bytes are copied into SecretBytes, then CRYPTO_clear_free
// zeroes the buffer before freeing it. A length of zero or less means nothing was allocated.
std::optional<SecretBytes> private_key_der(const CryptoLibrary& crypto, EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int length = crypto.i2d_PrivateKey(key, &der);
    if (length <= 0) return std::nullopt;
    SecretBytes out(Bytes(der, der + length));
    // OPENSSL_FILE and OPENSSL_LINE are the arguments the OPENSSL_clear_free macro would pass.
    crypto.CRYPTO_clear_free(der, static_cast<std::size_t>(length), OPENSSL_FILE, OPENSSL_LINE);
    return out;
}

// d2i_PrivateKey advances `cursor` and accepts only an EC key. The group check then refuses any
// curve but prime256v1, OpenSSL's name for P-256; the 32-byte buffer holds that name.
EnclaveKey::KeyPtr key_from_der(const CryptoLibrary& crypto, const Bytes& der) {
    const unsigned char* cursor = der.data();
    EnclaveKey::KeyPtr key(crypto.d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, static_cast<long>(der.size())));
    if (!key) return nullptr;
    char group[32] = {};
    if (crypto.EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr) != 1 ||
        std::strcmp(group, "prime256v1") != 0)
        return nullptr;
    return key;
}

// The first EVP_DigestSign, with a null buffer, gives the largest signature length. The second
// writes the signature and sets its real length, since DER-encoded ECDSA signatures vary: for
// example a length of 72 from the first call may end as 70.
std::optional<Bytes> sign_sha256(const CryptoLibrary& crypto, EVP_PKEY* key, ByteView message) {
    DigestContext context(crypto.EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context || crypto.EVP_DigestSignInit(context.get(), nullptr, crypto.EVP_sha256(), nullptr, key) != 1 ||
        crypto.EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1)
        return std::nullopt;
    Bytes signature(length);
    if (crypto.EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1)
        return std::nullopt;
    signature.resize(length);
    return signature;
}

}

// No key exists unless the library opened, so nothing is freed otherwise.
void free_key(EVP_PKEY* key) {
    if (const auto& crypto = crypto_library()) crypto->EVP_PKEY_free(key);
}

KeyWorkScope::~KeyWorkScope() { release_thread_state(); }

// The code is written as its number, so CryptoFailure appears as -2.
void report_key_error(std::string_view step, KeyError code) {
    log_line("Passkey " + std::string(step) + " failed: " + std::to_string(static_cast<int>(code)));
}

std::optional<Bytes> EnclaveKey::public_key() const {
    const auto& crypto = crypto_library();
    // 65 bytes fit the uncompressed point; the buffer is then cut to the length written.
    Bytes point(65);
    std::size_t length = 0;
    if (!crypto || crypto->EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                                           point.size(), &length) != 1) {
        report_key_error("public key export", KeyError::CryptoFailure);
        return std::nullopt;
    }
    point.resize(length);
    return point;
}

Enclave::Enclave(std::shared_ptr<DeviceKeyStore> keys) : keys_(std::move(keys)) {}

// A locked keyring is not a lost key: the line says which of the two it is.
void Enclave::report_unreadable(const KeyStoreError& error) const {
    if (error.kind == KeyStoreError::Kind::Locked)
        log_line("Passkey device key locked: " + error.detail + "; the stored passkeys can be used once " +
                 keys_->name() + " is unlocked, and no new key is made");
    else
        log_line("Passkey device key unreadable: " + error.detail + "; the stored passkeys cannot be used until " +
                 keys_->name() + " can be read");
}

// Each failure writes one line naming the key, so that the user knows what to restore.
std::optional<DeviceKey> Enclave::device_key(DeviceKeyUse use) {
    // The mutex is held across load and keep, so threads of one Enclave make at most one key. Only
    // a success is cached: after a failure, the next call asks the store again.
    std::lock_guard lock(mutex_);
    if (device_key_) return device_key_;
    auto loaded = keys_->load();
    if (!loaded) {
        report_unreadable(loaded.error());
        return std::nullopt;
    }
    if (*loaded) return device_key_ = **loaded;
    if (use == DeviceKeyUse::MustExist) {
        log_line("Passkey device key missing: " + keys_->name() +
                 "; the stored passkeys cannot be used until it is restored, and no new key is made");
        return std::nullopt;
    }
    auto fresh = random_device_key();
    // Without random bytes, the error is of the Unreadable kind, and the log line below says the
    // key could not be kept.
    auto kept = fresh ? keys_->keep(*fresh) : KeyResult<DeviceKey>(Err{"no random bytes for a device key"});
    // The candidate is wiped either way. `kept` holds the store's answer, which can be a key
    // another process kept first.
    if (fresh) wipe_secret(fresh->data(), fresh->size());
    if (!kept) {
        if (kept.error().kind == KeyStoreError::Kind::Locked) report_unreadable(kept.error());
        else log_line("Passkey device key could not be kept: " + kept.error().detail);
        return std::nullopt;
    }
    return device_key_ = *kept;
}

// Looked for once; an unreadable file is reported once and kept.
std::optional<DeviceKey> Enclave::other_key() {
    std::lock_guard lock(mutex_);
    // Cached even when the store fails: the error is logged once and kept as no other key.
    if (!other_key_) {
        auto loaded = keys_->other_key();
        if (!loaded)
            log_line("Passkey device key unreadable: " + loaded.error().detail +
                     "; the passkeys wrapped under it cannot be used until it can be read");
        other_key_ = loaded ? *loaded : std::nullopt;
    }
    return *other_key_;
}

std::optional<EnclaveKey> Enclave::create_key(bool presence_required, DeviceKeyUse use) {
    const auto& crypto = crypto_library();
    if (!crypto) {
        report_key_error("key creation", KeyError::CryptoFailure);
        return std::nullopt;
    }
    // device_key writes its own line, so its failure adds none here.
    auto device = device_key(use);
    if (!device) return std::nullopt;
    auto key = new_p256_key(*crypto);
    // Each step runs only if the one before succeeded, so any failure from key generation to
    // wrapping ends in one CryptoFailure line.
    auto der = key ? private_key_der(*crypto, key.get()) : std::nullopt;
    auto token = der ? wrap_private_key(*crypto, *device, der->bytes(), presence_required) : std::nullopt;
    if (!token) {
        report_key_error("key creation", KeyError::CryptoFailure);
        return std::nullopt;
    }
    return EnclaveKey(std::move(key), std::move(*token));
}

// The other key is read without asking anyone, so it goes first: a passkey wrapped under it
// signs even while the keyring stays locked.
std::shared_ptr<const SigningKey> Enclave::open_key(ByteView token_data) {
    const auto& crypto = crypto_library();
    if (!crypto) {
        report_key_error("key rebuild", KeyError::CryptoFailure);
        return nullptr;
    }
    auto other = other_key();
    auto unwrapped = other ? unwrap_private_key(*crypto, *other, token_data)
                           : Result<UnwrappedKey, UnwrapFailure>(Err{UnwrapFailure::NotAuthentic});
    // Only NotAuthentic falls back to the device key, and so does a missing other key; malformed
    // token data is reported at once.
    if (!unwrapped && unwrapped.error() == UnwrapFailure::NotAuthentic) {
        auto device = device_key(DeviceKeyUse::MustExist);
        if (!device) return nullptr;
        // When the other key equals the device key, that key has already failed, so it is not
        // tried again and NotAuthentic stands.
        if (!other || *other != *device) unwrapped = unwrap_private_key(*crypto, *device, token_data);
    }
    if (!unwrapped) {
        report_key_error("key rebuild", unwrapped.error() == UnwrapFailure::Malformed ? KeyError::MalformedTokenData
                                                                                      : KeyError::TokenNotAuthentic);
        return nullptr;
    }
    // Token data that unwraps but holds no P-256 key, such as a key on another curve, counts as
    // malformed.
    auto key = key_from_der(*crypto, unwrapped->private_key.bytes());
    if (!key) {
        report_key_error("key rebuild", KeyError::MalformedTokenData);
        return nullptr;
    }
    return std::make_shared<const SigningKey>(std::move(key), unwrapped->presence_required);
}

std::optional<Bytes> SigningKey::sign(ByteView message) const {
    const auto& crypto = crypto_library();
    auto signature = crypto ? sign_sha256(*crypto, key_.get(), message) : std::nullopt;
    if (!signature) report_key_error("signature", KeyError::CryptoFailure);
    return signature;
}

// A throw-away key wrapped under a throw-away device key: the whole path but the store.
bool Enclave::available() {
    // call_once runs the probe once even when threads race. If the library is missing, available_
    // stays false for good.
    std::call_once(probed_, [this] {
        const auto& crypto = crypto_library();
        if (!crypto) return;
        auto device = random_device_key();
        auto key = new_p256_key(*crypto);
        auto der = device && key ? private_key_der(*crypto, key.get()) : std::nullopt;
        available_ = der && wrap_private_key(*crypto, *device, der->bytes(), false).has_value();
        if (device) wipe_secret(device->data(), device->size());
    });
    return available_;
}

// Where the service cannot be reached, the store's only key is the file: each stored passkey
// must open with it.
bool Enclave::keys_reachable(const std::vector<Bytes>& stored) {
    // No stored passkeys, or no unreachable store, answers true without loading any key.
    if (stored.empty()) return true;
    auto away = keys_->unreachable();
    if (!away) return true;
    const auto& crypto = crypto_library();
    if (!crypto) return false;
    std::optional<DeviceKey> file;
    {
        std::lock_guard lock(mutex_);
        // The store's key, read under the mutex, is also cached as the device key.
        auto loaded = keys_->load();
        if (loaded && *loaded) file = device_key_ = **loaded;
    }
    std::size_t unopened = 0;
    for (const auto& token : stored)
        if (!file || !unwrap_private_key(*crypto, *file, token)) ++unopened;
    if (unopened == 0) return true;
    log_line("Passkey device key unreachable: " + *away + " is needed by " + std::to_string(unopened) +
             " of the stored passkeys; passkeys are not available until it can be reached");
    return false;
}

void Enclave::prepare(DeviceKeyUse use, GCancellable* cancellable, std::function<void(bool)> done) {
    // Only MayCreate lets the store make a missing keyring.
    keys_->prepare(use == DeviceKeyUse::MayCreate, cancellable, std::move(done));
}

std::optional<Bytes> random_credential_id() {
    const auto& crypto = crypto_library();
    Bytes id(16);
    if (!crypto || crypto->RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) return std::nullopt;
    return id;
}

}
