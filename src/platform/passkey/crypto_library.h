#pragma once
// OpenSSL's libcrypto, opened on first use: loading it at start maps about a megabyte that most
// runs never touch, and only passkeys need it.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "util/result.h"

// Every libcrypto function the passkey code calls. Header macros stand for functions listed here:
// OPENSSL_clear_free for CRYPTO_clear_free, EVP_EC_gen for EVP_PKEY_Q_keygen.
#define VORN_CRYPTO_FUNCTIONS(X)       \
    X(CRYPTO_clear_free)               \
    X(RAND_bytes)                      \
    X(EVP_PKEY_Q_keygen)               \
    X(EVP_PKEY_free)                   \
    X(EVP_PKEY_get_group_name)         \
    X(EVP_PKEY_get_octet_string_param) \
    X(i2d_PrivateKey)                  \
    X(d2i_PrivateKey)                  \
    X(EVP_sha256)                      \
    X(EVP_MD_CTX_new)                  \
    X(EVP_MD_CTX_free)                 \
    X(EVP_DigestSignInit)              \
    X(EVP_DigestSign)                  \
    X(EVP_aes_256_gcm)                 \
    X(EVP_CIPHER_CTX_new)              \
    X(EVP_CIPHER_CTX_free)             \
    X(EVP_CIPHER_CTX_ctrl)             \
    X(EVP_EncryptInit_ex)              \
    X(EVP_EncryptUpdate)               \
    X(EVP_EncryptFinal_ex)             \
    X(EVP_DecryptInit_ex)              \
    X(EVP_DecryptUpdate)               \
    X(EVP_DecryptFinal_ex)             \
    X(OPENSSL_thread_stop)

#define VORN_CRYPTO_TEXT(x) #x
#define VORN_CRYPTO_VERSION_TEXT(x) VORN_CRYPTO_TEXT(x)

namespace vorn::platform::passkey {

// The library the headers above belong to, by its soname (never a path: the loader finds it).
inline constexpr const char* kCryptoLibraryName = "libcrypto.so." VORN_CRYPTO_VERSION_TEXT(OPENSSL_SHLIB_VERSION);

// The functions, each typed as the header declares it.
struct CryptoLibrary {
#define VORN_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    VORN_CRYPTO_FUNCTIONS(VORN_CRYPTO_MEMBER)
#undef VORN_CRYPTO_MEMBER
};

// Opens `name` and finds every function; the error says what failed. A library that opens stays
// loaded for good, since keys and contexts it made may outlive any table.
Result<CryptoLibrary> open_crypto_library(const char* name);

// This process's table, opened on the first call from any thread. A failure is logged once and
// kept: every later call answers it again.
const Result<CryptoLibrary>& crypto_library();

// Frees what the library keeps for the calling thread (its error state and random generators),
// which it would free only when the thread ends: the runtime pool's workers are not ended at exit.
// Pool work that used the library calls it last (see KeyWorkScope); the library makes
// them again if the thread needs them later. Nothing when the library is not open.
void release_thread_state();

}
