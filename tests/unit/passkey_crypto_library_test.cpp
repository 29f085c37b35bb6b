// libcrypto opened on first use: nothing maps it before, every thread gets the one table, the
// table computes what the library would, and a library that cannot serve is an error value.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/passkey/crypto_library.h"
#include "util/bytes.h"
#include "util/gobject_ptr.h"

namespace vorn::platform::passkey {
namespace {

std::string hex(const Bytes& bytes) {
    std::string out;
    char pair[3];
    for (auto byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

bool mapped(const char* name) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// AES-256-GCM, the published test case with an all-zero key, nonce and block: sealed, then opened.
void seal_and_open_known_answer(const CryptoLibrary& crypto) {
    const Bytes key(32), nonce(12), plain(16);
    using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(crypto.EVP_CIPHER_CTX_free)>;
    Context seal(crypto.EVP_CIPHER_CTX_new(), crypto.EVP_CIPHER_CTX_free);
    Bytes sealed(16), tag(16);
    int length = 0;
    ASSERT_TRUE(seal);
    ASSERT_EQ(crypto.EVP_EncryptInit_ex(seal.get(), crypto.EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
    ASSERT_EQ(crypto.EVP_EncryptUpdate(seal.get(), sealed.data(), &length, plain.data(), 16), 1);
    ASSERT_EQ(crypto.EVP_EncryptFinal_ex(seal.get(), sealed.data() + length, &length), 1);
    ASSERT_EQ(crypto.EVP_CIPHER_CTX_ctrl(seal.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
    EXPECT_EQ(hex(sealed), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(hex(tag), "d0d1c8a799996bf0265b98b5d48ab919");

    Context open(crypto.EVP_CIPHER_CTX_new(), crypto.EVP_CIPHER_CTX_free);
    Bytes opened(16, 0xff);
    ASSERT_TRUE(open);
    ASSERT_EQ(crypto.EVP_DecryptInit_ex(open.get(), crypto.EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
    ASSERT_EQ(crypto.EVP_DecryptUpdate(open.get(), opened.data(), &length, sealed.data(), 16), 1);
    ASSERT_EQ(crypto.EVP_CIPHER_CTX_ctrl(open.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
    EXPECT_EQ(crypto.EVP_DecryptFinal_ex(open.get(), opened.data() + length, &length), 1);
    EXPECT_EQ(opened, plain);
}

// The only test here that opens libcrypto, so it holds whatever order the tests run in.
TEST(PasskeyCryptoLibrary, OpensOnFirstUseOnceForEveryThread) {
    // This program links the floors as the real one does; nothing in them maps libcrypto at start.
    EXPECT_FALSE(mapped(kCryptoLibraryName));

    std::vector<const Result<CryptoLibrary>*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &crypto_library(); });
    for (auto& thread : threads) thread.join();
    for (const auto* table : seen) EXPECT_EQ(table, seen.front());
    const auto& crypto = *seen.front();
    ASSERT_TRUE(crypto.ok()) << crypto.error();
    EXPECT_TRUE(mapped(kCryptoLibraryName));

    seal_and_open_known_answer(*crypto);
    Bytes random(16);
    EXPECT_EQ(crypto->RAND_bytes(random.data(), 16), 1);
    EXPECT_NE(random, Bytes(16));
}

TEST(PasskeyCryptoLibrary, ALibraryThatCannotServeIsAnErrorNamingWhy) {
    struct Case {
        const char* name;
        const char* error_start;
    };
    const Case cases[] = {
        {"libvorn-no-such-library.so.0", "cannot open libvorn-no-such-library.so.0: "},
        {"libc.so.6", "libc.so.6 lacks CRYPTO_clear_free: "},  // opens, but holds none of the functions
    };
    for (const auto& c : cases) {
        auto opened = open_crypto_library(c.name);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error().rfind(c.error_start, 0), 0u) << opened.error();
        EXPECT_GT(opened.error().size(), std::string(c.error_start).size()) << "no reason in: " << opened.error();
    }
}

}
}
