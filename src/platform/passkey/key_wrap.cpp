/*
 * Seals a private key into token data under the device key with AES-256-GCM, and opens such tokens
 * again, through the loaded crypto library's functions. Wrapping writes the header and a fresh
 * nonce, then encrypts after them with the header as authenticated data and appends the tag.
 * Unwrapping checks size, magic, version and flags before decrypting and verifying the tag.
 * Decrypted bytes live in SecretBytes, which wipes them when dropped or replaced.
 */
#include "platform/passkey/key_wrap.h"

#include <algorithm>

#include "platform/passkey/crypto_library.h"
#include "platform/passkey/wipe.h"
#include "util/gobject_ptr.h"

namespace vorn::platform::passkey {
namespace {

constexpr std::uint8_t kMagic[] = {'V', 'P', 'K'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// A context exists only once the library is open.
void free_cipher_context(EVP_CIPHER_CTX* context) {
    if (const auto& crypto = crypto_library()) crypto->EVP_CIPHER_CTX_free(context);
}

using CipherContext = CPtr<EVP_CIPHER_CTX, free_cipher_context>;

// The library takes lengths as int.
int size_int(std::size_t n) { return static_cast<int>(n); }

}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        // The old key bytes are wiped before the moved-in ones replace them.
        wipe_secret(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

SecretBytes::~SecretBytes() { wipe_secret(bytes_.data(), bytes_.size()); }

std::optional<Bytes> wrap_private_key(const CryptoLibrary& crypto, const DeviceKey& device_key, ByteView private_key,
                                      bool presence_required) {
    Bytes token(std::begin(kMagic), std::end(kMagic));
    token.push_back(kVersion);
    token.push_back(presence_required ? kTokenPresenceRequired : 0);
    // Header plus nonce: 5 + 12 = 17 bytes; a 121-byte key then grows the token to 17 + 121 + 16 =
    // 154.
    token.resize(kTokenHeaderSize + kNonceSize);
    // A random nonce per token, so wrapping the same key twice gives different tokens.
    if (crypto.RAND_bytes(token.data() + kTokenHeaderSize, size_int(kNonceSize)) != 1) return std::nullopt;
    const std::size_t body = token.size();
    token.resize(body + private_key.size() + kTagSize);

    CipherContext context(crypto.EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* c = context.get();
    std::uint8_t* sealed_key = token.data() + body;
    int length = 0;
    int final_length = 0;
    // A null output buffer makes the header update authenticated data only; the tag lands right
    // after the ciphertext.
    bool sealed =
        c &&
        crypto.EVP_EncryptInit_ex(c, crypto.EVP_aes_256_gcm(), nullptr, device_key.data(),
                                  token.data() + kTokenHeaderSize) == 1 &&
        crypto.EVP_EncryptUpdate(c, nullptr, &length, token.data(), size_int(kTokenHeaderSize)) == 1 &&
        crypto.EVP_EncryptUpdate(c, sealed_key, &length, private_key.data(), size_int(private_key.size())) == 1 &&
        crypto.EVP_EncryptFinal_ex(c, sealed_key + length, &final_length) == 1 &&
        crypto.EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, size_int(kTagSize), sealed_key + private_key.size()) == 1;
    // Any failed step drops the whole token; the context is freed by CipherContext either way.
    if (!sealed) return std::nullopt;
    return token;
}

Result<UnwrappedKey, UnwrapFailure> unwrap_private_key(const CryptoLibrary& crypto, const DeviceKey& device_key,
                                                       ByteView token) {
    // Strictly more than 5 + 12 + 16 = 33 bytes, so a 33-byte token, with no ciphertext, is
    // Malformed.
    if (token.size() <= kTokenHeaderSize + kNonceSize + kTagSize) return Err{UnwrapFailure::Malformed};
    if (!std::equal(std::begin(kMagic), std::end(kMagic), token.begin()) || token[3] != kVersion)
        return Err{UnwrapFailure::Malformed};
    const std::uint8_t flags = token[kTokenFlagsOffset];
    // Any flag bit besides presence makes the token Malformed.
    if ((flags & ~kTokenPresenceRequired) != 0) return Err{UnwrapFailure::Malformed};

    const std::uint8_t* nonce = token.data() + kTokenHeaderSize;
    const std::uint8_t* ciphertext = nonce + kNonceSize;
    const std::size_t ciphertext_size = token.size() - kTokenHeaderSize - kNonceSize - kTagSize;
    Bytes tag(ciphertext + ciphertext_size, ciphertext + ciphertext_size + kTagSize);
    Bytes plain(ciphertext_size);

    CipherContext context(crypto.EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* c = context.get();
    int length = 0;
    int final_length = 0;
    bool opened = c && crypto.EVP_DecryptInit_ex(c, crypto.EVP_aes_256_gcm(), nullptr, device_key.data(), nonce) == 1 &&
                  crypto.EVP_DecryptUpdate(c, nullptr, &length, token.data(), size_int(kTokenHeaderSize)) == 1 &&
                  crypto.EVP_DecryptUpdate(c, plain.data(), &length, ciphertext, size_int(ciphertext_size)) == 1 &&
                  crypto.EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, size_int(kTagSize), tag.data()) == 1 &&
                  crypto.EVP_DecryptFinal_ex(c, plain.data() + length, &final_length) == 1;
    // Wrapped before the check so the plaintext is wiped on the failure path too.
    SecretBytes key(std::move(plain));
    if (!opened) return Err{UnwrapFailure::NotAuthentic};
    return UnwrappedKey{std::move(key), (flags & kTokenPresenceRequired) != 0};
}

}
