// The device key in a real Secret Service (gnome-keyring-daemon on a private bus, its login
// keyring unlocked with a test password): the data folder's files alone cannot sign.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include "app/passkey/authenticator.h"
#include "app/passkey/store.h"
#include "file_text.h"
#include "util/base64.h"
#include "passkey_fixtures.h"
#include "platform/passkey/enclave.h"
#include "platform/secret/secret_key_store.h"
#include "private_session_bus.h"
#include "secret_service.h"

namespace vorn::platform::passkey {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::TestPresence;

class PasskeySecretStore : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = new test::PrivateSessionBus;
        prompter_ = new test::KeyringPrompter;
        service_ = new test::TestSecretService({}, prompter_);
    }
    static void TearDownTestSuite() {
        delete service_;
        delete prompter_;
        delete bus_;
    }
    void SetUp() override { ASSERT_TRUE(bus_->ok() && service_->ok()); }

    static std::shared_ptr<AuthContext> verified() { return test::test_context(std::make_shared<TestPresence>()); }

    // The device key the service holds for `folder`, read after a restart that leaves the keyring
    // locked and an unlock at the prompt; count_ is the number of such items.
    static std::vector<DeviceKey> kept_keys(const fs::path& folder) {
        EXPECT_TRUE(service_->restart_locked());
        prompter_->answer_next(test::TestSecretService::kKeyringPassword);
        auto store = secret::secret_key_store(folder);
        EXPECT_TRUE(test::prepare_keys(*store));
        auto kept = store->load();
        EXPECT_FALSE(prompter_->waiting());
        std::vector<DeviceKey> keys;
        if (kept.ok() && *kept) keys.push_back(**kept);
        count_ = items_for(folder);
        return keys;
    }

    // How many device key items the service holds for `folder` (the keyring unlocked). Searched
    // as the program searches: libsecret's password search keeps part of every item it makes.
    static unsigned items_for(const fs::path& folder) {
        GErrorSlot error;
        GObjectPtr<SecretService> service = adopt_gobject(
            secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
        if (!service) return 0;
        GHashTable* attributes = secret_attributes_build(&test::device_key_schema(), "data-folder",
                                                         fs::absolute(folder).lexically_normal().c_str(), nullptr);
        GList* items = secret_service_search_sync(service.get(), &test::device_key_schema(), attributes,
                                                  SecretSearchFlags(SECRET_SEARCH_ALL), nullptr, error.out());
        g_hash_table_unref(attributes);
        unsigned count = g_list_length(items);
        g_list_free_full(items, g_object_unref);
        return count;
    }

    static inline unsigned count_ = 0;
    static test::PrivateSessionBus* bus_;
    static test::KeyringPrompter* prompter_;
    static test::TestSecretService* service_;
    TempFolder temp_;
    fs::path data_ = temp_ / "data";
};
test::PrivateSessionBus* PasskeySecretStore::bus_ = nullptr;
test::KeyringPrompter* PasskeySecretStore::prompter_ = nullptr;
test::TestSecretService* PasskeySecretStore::service_ = nullptr;

TEST_F(PasskeySecretStore, TheKeyLivesInTheServiceAndTheFilesAloneCannotSign) {
    EXPECT_TRUE(secret::secret_service_present());
    Bytes token;
    {
        Enclave enclave(secret::device_key_store(data_));
        auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
        ASSERT_TRUE(key);
        token = key->token_data();
    }
    EXPECT_FALSE(fs::exists(data_ / "keys"));
    auto kept = secret::secret_key_store(data_)->load();
    ASSERT_TRUE(kept.ok()) << kept.error().detail;
    EXPECT_TRUE(*kept);

    // A later run signs after the right password.
    Enclave later(secret::device_key_store(data_));
    EXPECT_TRUE(test::sign(later, token, verified(), Bytes{1}));

    // Whoever copies the data folder has the token data but no key to open it.
    Enclave copy(test::file_keys(temp_ / "copy"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(test::sign(copy, token, verified(), Bytes{1}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Passkey device key missing"), std::string::npos);

    // Each data folder has a key of its own.
    Enclave other(secret::device_key_store(temp_ / "other"));
    ASSERT_TRUE(other.create_key(false, DeviceKeyUse::MayCreate));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(test::sign(other, token, verified(), Bytes{1}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vorn] Passkey key rebuild failed: -4\n");
}

TEST_F(PasskeySecretStore, AKeyFileFromBeforeMovesIntoTheService) {
    auto file = file_key_store(data_ / "keys");
    auto old_key = random_device_key();
    ASSERT_TRUE(old_key && file->keep(*old_key).ok());
    Bytes token;
    {
        Enclave before(test::file_keys(data_));
        auto key = before.create_key(true, DeviceKeyUse::MustExist);
        ASSERT_TRUE(key);
        token = key->token_data();
    }

    Enclave enclave(secret::device_key_store(data_));
    EXPECT_TRUE(test::sign(enclave, token, verified(), Bytes{1}));
    EXPECT_FALSE(fs::exists(data_ / "keys" / kDeviceKeyFile));
    auto moved = secret::secret_key_store(data_)->load();
    ASSERT_TRUE(moved.ok() && *moved);
    EXPECT_EQ(**moved, *old_key);
}

TEST_F(PasskeySecretStore, ALockedKeyringIsUnlockedThroughThePromptNeverTakenForALostKey) {
    Bytes token;
    {
        Enclave enclave(secret::device_key_store(data_));
        auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
        ASSERT_TRUE(key);
        token = key->token_data();
    }
    auto original = kept_keys(data_);
    ASSERT_EQ(original.size(), 1u);

    // Locked, the user unlocks it at the desktop's prompt: the passkey signs.
    ASSERT_TRUE(service_->restart_locked());
    prompter_->answer_next(test::TestSecretService::kKeyringPassword);
    {
        Enclave later(secret::device_key_store(data_));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(test::sign(later, token, verified(), Bytes{1}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(prompter_->waiting());
    }

    // Locked, the user dismisses the prompt: the line says locked, not missing, and no other key
    // is made, not even where a new one could be.
    const std::string locked = "[Vorn] Passkey device key locked: ";
    for (auto use : {DeviceKeyUse::MustExist, DeviceKeyUse::MayCreate}) {
        SCOPED_TRACE(use == DeviceKeyUse::MayCreate ? "may create" : "must exist");
        ASSERT_TRUE(service_->restart_locked());
        prompter_->dismiss_next();
        Enclave refused(secret::device_key_store(data_));
        testing::internal::CaptureStderr();
        if (use == DeviceKeyUse::MustExist) {
            EXPECT_FALSE(test::sign(refused, token, verified(), Bytes{1}));
        } else {
            EXPECT_TRUE(test::prepare_keys(refused, use));
            EXPECT_FALSE(refused.create_key(true, use));
        }
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(prompter_->waiting());
        EXPECT_EQ(log.rfind(locked, 0), 0u) << log;
        EXPECT_NE(log.find("was not unlocked"), std::string::npos) << log;
        EXPECT_EQ(log.find("missing"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_FALSE(fs::exists(data_ / "keys"));
        EXPECT_EQ(kept_keys(data_), original);
        EXPECT_EQ(count_, 1u);
    }
}

// The unlock prompt is left to the user when its ceremony ends (this keyring daemon aborts when a
// prompt it shows is dismissed by its caller): the ceremony answers at once, and what the user
// answers later still counts.
TEST_F(PasskeySecretStore, ACeremonyEndedDuringTheUnlockPromptAnswersAtOnce) {
    {
        Enclave enclave(secret::device_key_store(data_));
        ASSERT_TRUE(enclave.create_key(true, DeviceKeyUse::MayCreate));
    }
    ASSERT_TRUE(service_->restart_locked());
    prompter_->set_delay(2000);  // the user takes a while
    prompter_->answer_next(test::TestSecretService::kKeyringPassword);
    auto store = secret::secret_key_store(data_);
    GObjectPtr<GCancellable> cancellable = adopt_gobject(g_cancellable_new());
    std::optional<bool> ready;
    store->prepare(false, cancellable.get(), [&](bool done) { ready = done; });
    ASSERT_TRUE(test::run_until([&] { return prompter_->prompting(); }, std::chrono::seconds(20)));
    g_cancellable_cancel(cancellable.get());
    EXPECT_TRUE(test::run_until([&] { return ready.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(ready, std::optional<bool>(false));
    EXPECT_TRUE(prompter_->prompting());  // answered before the prompt was
    EXPECT_TRUE(test::run_until([&] { return !prompter_->prompting(); }, std::chrono::seconds(20)));
    prompter_->set_delay(0);
    auto kept = store->load();
    EXPECT_TRUE(kept.ok() && *kept) << (kept.ok() ? "" : kept.error().detail);
}

// A ceremony that ends before the keyring's unlock prompt was answered answers at once: nothing is
// unlocked for it, and the next ceremony asks again.
TEST_F(PasskeySecretStore, AnEndedCeremonyUnlocksNothing) {
    {
        Enclave enclave(secret::device_key_store(data_));
        ASSERT_TRUE(enclave.create_key(true, DeviceKeyUse::MayCreate));
    }
    ASSERT_TRUE(service_->restart_locked());
    prompter_->answer_next(test::TestSecretService::kKeyringPassword);
    auto store = secret::secret_key_store(data_);
    GObjectPtr<GCancellable> cancellable = adopt_gobject(g_cancellable_new());
    std::optional<bool> ready;
    store->prepare(false, cancellable.get(), [&](bool done) { ready = done; });
    EXPECT_FALSE(ready);  // never from within the call
    g_cancellable_cancel(cancellable.get());
    EXPECT_TRUE(test::run_until([&] { return ready.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(ready, std::optional<bool>(false));
    auto kept = store->load();
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().kind, KeyStoreError::Kind::Locked) << kept.error().detail;
    EXPECT_TRUE(prompter_->waiting());

    EXPECT_TRUE(test::prepare_keys(*store));
    EXPECT_FALSE(prompter_->waiting());
    kept = store->load();
    ASSERT_TRUE(kept.ok() && *kept);
}

// A create cancelled after its key was made in the keyring; a session without the Secret
// Service whose passkey goes under the key file; the keyring back: every passkey signs, the two
// keys never replace each other, and where the keyring's key cannot be reached, nothing is
// offered and the line names the Secret Service.
TEST_F(PasskeySecretStore, EveryPasskeySignsInEveryLaterSessionWhereItsKeyCanBeReached) {
    {
        SCOPED_TRACE("session 1: the keyring");
        Enclave enclave(secret::device_key_store(data_));
        ASSERT_TRUE(test::prepare_keys(enclave, DeviceKeyUse::MayCreate));
        ASSERT_TRUE(enclave.create_key(true, DeviceKeyUse::MayCreate));  // its ceremony was cancelled
    }
    ASSERT_EQ(items_for(data_), 1u);
    Bytes file_token;
    {
        SCOPED_TRACE("session 2: no Secret Service");
        service_->stop();
        Enclave enclave(secret::device_key_store(data_));
        EXPECT_TRUE(enclave.keys_reachable({}));
        auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
        ASSERT_TRUE(key);
        file_token = key->token_data();
        EXPECT_TRUE(test::sign(enclave, file_token, verified(), Bytes{1}));
    }
    ASSERT_TRUE(fs::exists(data_ / "keys" / kDeviceKeyFile));
    Bytes service_token;
    {
        SCOPED_TRACE("session 3: the keyring back");
        ASSERT_TRUE(service_->restart_unlocked());
        Enclave enclave(secret::device_key_store(data_));
        EXPECT_TRUE(enclave.keys_reachable({file_token}));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(test::sign(enclave, file_token, verified(), Bytes{1}));
        auto key = enclave.create_key(true, DeviceKeyUse::MustExist);
        ASSERT_TRUE(key);
        service_token = key->token_data();
        EXPECT_TRUE(test::sign(enclave, service_token, verified(), Bytes{1}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // Both keys kept: the file's passkey needs the file, the new one the keyring's key.
    EXPECT_TRUE(fs::exists(data_ / "keys" / kDeviceKeyFile));
    EXPECT_EQ(items_for(data_), 1u);
    {
        SCOPED_TRACE("session 4: the keyring's key out of reach");
        service_->stop();
        fs::path store = data_ / vorn::passkey::kStoreFile;
        vorn::passkey::Store stored{
            {{"AAAAAAAAAAAAAAAAAAAAAA", "localhost", "AQ", "ann", "", encode_base64(file_token), 1},
             {"AQAAAAAAAAAAAAAAAAAAAA", "localhost", "Ag", "bob", "", encode_base64(service_token), 2}}};
        ASSERT_TRUE(vorn::passkey::save_store(store, stored).ok());
        Enclave enclave(secret::device_key_store(data_));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(vorn::passkey::keys_available(enclave, store));
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "[Vorn] Passkey device key unreachable: the Secret Service item \"Passkey device key for " +
                           fs::absolute(data_).lexically_normal().string() +
                           "\" (this session has no Secret Service) is needed by 1 of the stored passkeys; passkeys "
                           "are not available until it can be reached\n");
        EXPECT_TRUE(test::sign(enclave, file_token, verified(), Bytes{1}));
        // With only the file's passkey stored, they are available.
        stored.passkeys.pop_back();
        ASSERT_TRUE(vorn::passkey::save_store(store, stored).ok());
        Enclave again(secret::device_key_store(data_));
        EXPECT_TRUE(vorn::passkey::keys_available(again, store));
    }
    ASSERT_TRUE(service_->restart_unlocked());
    Enclave last(secret::device_key_store(data_));
    EXPECT_TRUE(test::sign(last, file_token, verified(), Bytes{1}));
    EXPECT_TRUE(test::sign(last, service_token, verified(), Bytes{1}));
}

// Run in a child process by the test below: makes the first key of a data folder and writes the
// new passkey's token data to a file.
TEST(PasskeyKeyMaker, MakesAKeyWhenRunAsAChild) {
    const char* folder = std::getenv("VORN_TEST_KEY_FOLDER");
    const char* out = std::getenv("VORN_TEST_KEY_OUT");
    if (!folder || !out) GTEST_SKIP() << "only run by TwoInstancesMakeOneFirstKey";
    // Connected and looked once, then both makers go at the same moment.
    auto keys = secret::device_key_store(folder);
    auto none = keys->load();
    ASSERT_TRUE(none.ok() && !*none);
    std::fputs("ready\n", stderr);
    std::fflush(stderr);
    char go = 0;
    ASSERT_EQ(::read(STDIN_FILENO, &go, 1), 1);
    Enclave enclave(keys);
    auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
    ASSERT_TRUE(key);
    test::write_file(out, std::string(key->token_data().begin(), key->token_data().end()));
}

TEST_F(PasskeySecretStore, TwoInstancesMakeOneFirstKey) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        fs::path folder = temp_ / ("round" + std::to_string(round));
        std::vector<GObjectPtr<GSubprocess>> makers;
        for (int maker = 0; maker < 2; ++maker) {
            GObjectPtr<GSubprocessLauncher> launcher = adopt_gobject(g_subprocess_launcher_new(
                GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
            g_subprocess_launcher_setenv(launcher.get(), "VORN_TEST_KEY_FOLDER", folder.c_str(), TRUE);
            std::string out = (temp_ / ("token" + std::to_string(round) + "-" + std::to_string(maker))).string();
            g_subprocess_launcher_setenv(launcher.get(), "VORN_TEST_KEY_OUT", out.c_str(), TRUE);
            GErrorSlot error;
            makers.push_back(adopt_gobject(g_subprocess_launcher_spawn(launcher.get(), error.out(), "/proc/self/exe",
                                                                       "--gtest_filter=PasskeyKeyMaker.*", nullptr)));
            ASSERT_TRUE(makers.back()) << error.message();
        }
        // Both have looked and found no key; now both make one.
        for (auto& maker : makers) {
            GObjectPtr<GDataInputStream> lines = adopt_gobject(
                g_data_input_stream_new(g_subprocess_get_stderr_pipe(maker.get())));
            for (;;) {
                GCharPtr line(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
                ASSERT_TRUE(line) << "a maker ended before it was ready";
                if (std::string(line.get()) == "ready") break;
            }
        }
        for (auto& maker : makers)
            g_output_stream_write_all(g_subprocess_get_stdin_pipe(maker.get()), "g", 1, nullptr, nullptr, nullptr);
        std::vector<Bytes> tokens;
        for (int maker = 0; maker < 2; ++maker) {
            GErrorSlot error;
            EXPECT_TRUE(g_subprocess_wait_check(makers[maker].get(), nullptr, error.out())) << error.message();
            std::string token = test::read_file(
                (temp_ / ("token" + std::to_string(round) + "-" + std::to_string(maker))).string());
            tokens.emplace_back(token.begin(), token.end());
        }
        // One key in the service, and both passkeys sign with it.
        EXPECT_EQ(items_for(folder), 1u);
        Enclave later(secret::device_key_store(folder));
        for (const auto& token : tokens) EXPECT_TRUE(test::sign(later, token, verified(), Bytes{1}));
    }
}

TEST_F(PasskeySecretStore, AMissingKeyIsNamedAndNotMadeAgain) {
    Enclave enclave(secret::device_key_store(data_));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(enclave.create_key(true, DeviceKeyUse::MustExist));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Vorn] Passkey device key missing: the Secret Service item \"Passkey device key for " +
                  fs::absolute(data_).lexically_normal().string() +
                  "\"; the stored passkeys cannot be used until it is restored, and no new key is made\n");
    auto kept = secret::secret_key_store(data_)->load();
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(*kept);
    EXPECT_FALSE(fs::exists(data_));
}

}
}
