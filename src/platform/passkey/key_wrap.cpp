#include "platform/passkey/key_wrap.h"

#include <algorithm>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/gobject_ptr.h"

namespace vorn::platform {
namespace {

constexpr std::uint8_t kMagic[] = {'V', 'P', 'K'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherContext = CPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

int size_int(std::size_t n) { return static_cast<int>(n); }

}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
    }
    return *this;
}

SecretBytes::~SecretBytes() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::optional<Bytes> wrap_private_key(const DeviceKey& device_key, ByteView private_key, bool presence_required) {
    Bytes token(std::begin(kMagic), std::end(kMagic));
    token.push_back(kVersion);
    token.push_back(presence_required ? kTokenPresenceRequired : 0);
    token.resize(kTokenHeaderSize + kNonceSize);
    if (RAND_bytes(token.data() + kTokenHeaderSize, size_int(kNonceSize)) != 1) return std::nullopt;
    const std::size_t body = token.size();
    token.resize(body + private_key.size() + kTagSize);

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int final_length = 0;
    bool sealed = context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, device_key.data(), token.data() + kTokenHeaderSize) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, token.data(), size_int(kTokenHeaderSize)) == 1 &&
        EVP_EncryptUpdate(context.get(), token.data() + body, &length, private_key.data(), size_int(private_key.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), token.data() + body + length, &final_length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, size_int(kTagSize), token.data() + body + private_key.size()) == 1;
    if (!sealed) return std::nullopt;
    return token;
}

Result<UnwrappedKey, UnwrapFailure> unwrap_private_key(const DeviceKey& device_key, ByteView token) {
    if (token.size() <= kTokenHeaderSize + kNonceSize + kTagSize) return Err{UnwrapFailure::Malformed};
    if (!std::equal(std::begin(kMagic), std::end(kMagic), token.begin()) || token[3] != kVersion)
        return Err{UnwrapFailure::Malformed};
    const std::uint8_t flags = token[kTokenFlagsOffset];
    if ((flags & ~kTokenPresenceRequired) != 0) return Err{UnwrapFailure::Malformed};

    const std::uint8_t* nonce = token.data() + kTokenHeaderSize;
    const std::uint8_t* ciphertext = nonce + kNonceSize;
    const std::size_t ciphertext_size = token.size() - kTokenHeaderSize - kNonceSize - kTagSize;
    Bytes tag(ciphertext + ciphertext_size, ciphertext + ciphertext_size + kTagSize);
    Bytes plain(ciphertext_size);

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int final_length = 0;
    bool opened = context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, device_key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, token.data(), size_int(kTokenHeaderSize)) == 1 &&
        EVP_DecryptUpdate(context.get(), plain.data(), &length, ciphertext, size_int(ciphertext_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, size_int(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plain.data() + length, &final_length) == 1;
    SecretBytes key(std::move(plain));
    if (!opened) return Err{UnwrapFailure::NotAuthentic};
    return UnwrappedKey{std::move(key), (flags & kTokenPresenceRequired) != 0};
}

}
