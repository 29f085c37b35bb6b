// The device key in a real Secret Service (gnome-keyring-daemon on a private bus, its login
// keyring unlocked with a test password): the data folder's files alone cannot sign.
#include <gtest/gtest.h>

#include "passkey_fixtures.h"
#include "platform/passkey/enclave.h"
#include "platform/secret/secret_key_store.h"
#include "private_session_bus.h"
#include "secret_service.h"

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::TestPresence;

class PasskeySecretStore : public testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = new test::PrivateSessionBus;
        service_ = new test::TestSecretService;
    }
    static void TearDownTestSuite() {
        delete service_;
        delete bus_;
    }
    void SetUp() override { ASSERT_TRUE(bus_->ok() && service_->ok()); }

    static std::shared_ptr<AuthContext> verified() {
        return auth_context(std::make_shared<TestPresence>(), test::test_password_check(), "sign in to example.com");
    }

    static test::PrivateSessionBus* bus_;
    static test::TestSecretService* service_;
    TempFolder temp_;
    fs::path data_ = temp_ / "data";
};
test::PrivateSessionBus* PasskeySecretStore::bus_ = nullptr;
test::TestSecretService* PasskeySecretStore::service_ = nullptr;

TEST_F(PasskeySecretStore, TheKeyLivesInTheServiceAndTheFilesAloneCannotSign) {
    EXPECT_TRUE(secret_service_present());
    Bytes token;
    {
        Enclave enclave(device_key_store(data_));
        auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
        ASSERT_TRUE(key);
        token = key->token_data();
    }
    EXPECT_FALSE(fs::exists(data_ / "keys"));
    auto kept = secret_key_store(data_)->load();
    ASSERT_TRUE(kept.ok()) << kept.error().detail;
    EXPECT_TRUE(*kept);

    // A later run signs after the right password.
    Enclave later(device_key_store(data_));
    EXPECT_TRUE(later.sign_with_key(token, *verified(), Bytes{1}));

    // Whoever copies the data folder has the token data but no key to open it.
    Enclave copy(test::file_keys(temp_ / "copy"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(copy.sign_with_key(token, *verified(), Bytes{1}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Passkey device key missing"), std::string::npos);

    // Each data folder has a key of its own.
    Enclave other(device_key_store(temp_ / "other"));
    ASSERT_TRUE(other.create_key(false, DeviceKeyUse::MayCreate));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(other.sign_with_key(token, *verified(), Bytes{1}));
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

    Enclave enclave(device_key_store(data_));
    EXPECT_TRUE(enclave.sign_with_key(token, *verified(), Bytes{1}));
    EXPECT_FALSE(fs::exists(data_ / "keys" / kDeviceKeyFile));
    auto moved = secret_key_store(data_)->load();
    ASSERT_TRUE(moved.ok() && *moved);
    EXPECT_EQ(**moved, *old_key);
}

TEST_F(PasskeySecretStore, AMissingKeyIsNamedAndNotMadeAgain) {
    Enclave enclave(device_key_store(data_));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(enclave.create_key(true, DeviceKeyUse::MustExist));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Vorn] Passkey device key missing: the Secret Service item \"Passkey device key for " +
                  fs::absolute(data_).lexically_normal().string() +
                  "\"; the stored passkeys cannot be used until it is restored, and no new key is made\n");
    auto kept = secret_key_store(data_)->load();
    ASSERT_TRUE(kept.ok());
    EXPECT_FALSE(*kept);
    EXPECT_FALSE(fs::exists(data_));
}

}
}
