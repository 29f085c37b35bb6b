// The sanitizer build's leak suppressions (tests/sanitizer/leaks.supp) cover only what libraries
// keep: a passkey key rebuilt the way the program rebuilds one, or a Secret Service item its
// search made, that is never released is still reported. Each leak is made in a child run of
// this program, which LeakSanitizer checks as it exits; the same work with everything released
// exits clean.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "passkey_fixtures.h"
#include "platform/passkey/crypto_library.h"
#include "platform/passkey/enclave.h"
#include "platform/secret/secret_key_store.h"
#include "private_session_bus.h"
#include "secret_service.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeaksChecked = true;
#else
constexpr bool kLeaksChecked = false;
#endif

// A passkey key made and rebuilt by the program, then a key rebuilt from DER as the program
// rebuilds each one (d2i_PrivateKey, which decodes through OSSL_DECODER_from_bio): released
// unless `leak`.
void rebuild_keys(bool leak) {
    const auto& crypto = platform::passkey::crypto_library();
    ASSERT_TRUE(crypto.ok());
    TempFolder temp;
    platform::passkey::Enclave enclave(file_keys(temp / "data"));
    auto made = enclave.create_key(false, platform::passkey::DeviceKeyUse::MayCreate);
    ASSERT_TRUE(made);
    ASSERT_TRUE(enclave.open_key(made->token_data()));

    EVP_PKEY* fresh = crypto->EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", const_cast<char*>("P-256"));
    ASSERT_TRUE(fresh);
    unsigned char* der = nullptr;
    int length = crypto->i2d_PrivateKey(fresh, &der);
    crypto->EVP_PKEY_free(fresh);
    ASSERT_GT(length, 0);
    const unsigned char* cursor = der;
    EVP_PKEY* rebuilt = crypto->d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, length);
    crypto->CRYPTO_clear_free(der, static_cast<std::size_t>(length), OPENSSL_FILE, OPENSSL_LINE);
    ASSERT_TRUE(rebuilt);
    if (!leak) crypto->EVP_PKEY_free(rebuilt);
}

// A device key kept and read by the program in a real Secret Service, then found by the search
// the program makes: what it found released, but for the items or the secret as `leak` says.
void find_items(const std::string& leak) {
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok());
    TestSecretService service;
    ASSERT_TRUE(service.ok());
    TempFolder temp;
    fs::path folder = fs::absolute(temp / "data").lexically_normal();
    auto store = platform::secret::secret_key_store(folder);
    auto key = platform::passkey::random_device_key();
    ASSERT_TRUE(key && store->keep(*key).ok());
    auto loaded = store->load();
    ASSERT_TRUE(loaded.ok() && *loaded);

    GErrorSlot error;
    GObjectPtr<SecretService> connection = adopt_gobject(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    ASSERT_TRUE(connection) << error.message();
    GHashTable* attributes = secret_attributes_build(&device_key_schema(), "data-folder", folder.c_str(), nullptr);
    GList* items = secret_service_search_sync(connection.get(), &device_key_schema(), attributes,
                                              SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, error.out());
    g_hash_table_unref(attributes);
    ASSERT_EQ(g_list_length(items), 1u) << error.message();
    // What the program holds from its search: the items and the device key's secret value. (An
    // item itself stays reachable from the bus connection, which keeps weak references to it.)
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
    ASSERT_TRUE(value);
    if (leak != "secret") secret_value_unref(value);
    if (leak != "items") g_list_free_full(items, g_object_unref);
}

// The child's part, chosen by VORN_TEST_LEAK: "key", "items" or "secret" leaks that, "none"
// leaks nothing.
TEST(LeakChild, DoesWhatItIsToldWhenRunAsAChild) {
    const char* what = std::getenv("VORN_TEST_LEAK");
    if (!what) GTEST_SKIP() << "only run by LeakSuppressions";
    std::string leak = what;
    rebuild_keys(leak == "key");
    find_items(leak);
}

struct ChildRun {
    int status = -1;
    std::string errors;
};

ChildRun run_child(const std::string& leak) {
    GObjectPtr<GSubprocessLauncher> launcher = adopt_gobject(
        g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    g_subprocess_launcher_setenv(launcher.get(), "VORN_TEST_LEAK", leak.c_str(), TRUE);
    // GLib's slice allocator hands out blocks of its own pages, which the leak check cannot tell
    // apart: each block is then a block of its own.
    g_subprocess_launcher_setenv(launcher.get(), "G_SLICE", "always-malloc", TRUE);
    GErrorSlot error;
    GObjectPtr<GSubprocess> child = adopt_gobject(g_subprocess_launcher_spawn(
        launcher.get(), error.out(), "/proc/self/exe", "--gtest_filter=LeakChild.*", nullptr));
    ChildRun run;
    if (!child) {
        run.errors = error.message();
        return run;
    }
    char* errors = nullptr;
    g_subprocess_communicate_utf8(child.get(), nullptr, nullptr, nullptr, &errors, error.out());
    run.errors = errors ? errors : "";
    g_free(errors);
    run.status = g_subprocess_get_if_exited(child.get()) ? g_subprocess_get_exit_status(child.get()) : -1;
    return run;
}

TEST(LeakSuppressions, TheProgramsOwnKeyOrItemLeakedIsReported) {
    if (!kLeaksChecked) GTEST_SKIP() << "leaks are checked in the sanitizer build";
    ChildRun clean = run_child("none");
    EXPECT_EQ(clean.status, 0) << clean.errors;
    EXPECT_EQ(clean.errors.find("LeakSanitizer"), std::string::npos) << clean.errors;

    struct Case {
        const char* leak;
        const char* frame;  // a frame of the leaked block's stack
    };
    const Case cases[] = {
        {"key", "d2i_PrivateKey"},
        {"items", "secret_service_search_sync"},
        {"secret", "secret_item_load_secrets_sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leak);
        ChildRun leaked = run_child(c.leak);
        EXPECT_NE(leaked.status, 0) << leaked.errors;
        auto report = leaked.errors.find("ERROR: LeakSanitizer: detected memory leaks");
        ASSERT_NE(report, std::string::npos) << leaked.errors;
        EXPECT_NE(leaked.errors.find(c.frame, report), std::string::npos) << leaked.errors;
    }
}

}
}
