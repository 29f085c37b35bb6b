// A session bus that offers a Secret Service which exits as soon as it is started: while no
// passkey needs a key from it, the key file stands in; where one would, nothing is offered.
#include <gtest/gtest.h>

#include "app/passkey/authenticator.h"
#include "app/passkey/store.h"
#include "file_text.h"
#include "passkey_fixtures.h"
#include "platform/passkey/enclave.h"
#include "platform/secret/secret_key_store.h"
#include "private_session_bus.h"

namespace vorn::platform::passkey {
namespace {

namespace fs = std::filesystem;

class PasskeyUnstartableService : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(services_);
        test::write_file((services_ / "org.freedesktop.secrets.service").string(),
                         "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n");
        bus_ = std::make_unique<test::PrivateSessionBus>(std::vector<std::string>{services_.string()});
        ASSERT_TRUE(bus_->ok());
    }

    static std::shared_ptr<AuthContext> verified() {
        return test::test_context(std::make_shared<test::TestPresence>(), "sign in");
    }

    test::TempFolder temp_;
    fs::path services_ = temp_ / "services";
    std::unique_ptr<test::PrivateSessionBus> bus_;
};

TEST_F(PasskeyUnstartableService, TheKeyFileStandsInUnlessAKeyIsNeededFromTheService) {
    EXPECT_TRUE(secret::secret_service_present());  // the bus offers to start one
    std::string why;
    EXPECT_EQ(secret::secret_service_state(&why), secret::SecretServiceState::CannotStart);
    EXPECT_NE(why.find("exited"), std::string::npos) << why;

    // No passkey yet: the first key goes into the file, without a word.
    fs::path data = temp_ / "data";
    Bytes token;
    {
        Enclave enclave(secret::device_key_store(data));
        EXPECT_TRUE(enclave.available());
        EXPECT_TRUE(enclave.keys_reachable({}));
        testing::internal::CaptureStderr();
        auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(key);
        token = key->token_data();
    }
    EXPECT_EQ(test::permissions(data / "keys" / kDeviceKeyFile), 0600u);
    {
        Enclave later(secret::device_key_store(data));
        EXPECT_TRUE(later.keys_reachable({token}));
        EXPECT_TRUE(test::sign(later, token, verified(), Bytes{1}));
    }

    // Passkeys whose key is in the service that does not start: nothing can be offered, no key is
    // made, and the line names the service and why.
    fs::path other = temp_ / "other";
    Enclave elsewhere(secret::device_key_store(other));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(elsewhere.keys_reachable({token}));
    std::string unreachable = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unreachable.rfind("[Vorn] Passkey device key unreachable: the Secret Service item", 0), 0u)
        << unreachable;
    EXPECT_NE(unreachable.find("(the Secret Service could not start: "), std::string::npos) << unreachable;
    EXPECT_NE(unreachable.find(" is needed by 1 of the stored passkeys;"), std::string::npos) << unreachable;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(elsewhere.create_key(true, DeviceKeyUse::MustExist));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[Vorn] Passkey device key missing: the Secret Service item", 0), 0u) << log;
    EXPECT_NE(log.find("could not start"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(other / "keys"));

    // The page's availability check says the same.
    fs::path stored = temp_ / "stored" / vorn::passkey::kStoreFile;
    ASSERT_TRUE(vorn::passkey::save_store(
                    stored, vorn::passkey::Store{{{"AAAAAAAAAAAAAAAAAAAAAA", "localhost", "AQ", "ann", "", "AAAA", 1}}})
                    .ok());
    Enclave for_stored(secret::device_key_store(stored.parent_path()));
    EXPECT_FALSE(vorn::passkey::keys_available(for_stored, stored));
    EXPECT_FALSE(fs::exists(stored.parent_path() / "keys"));
}

}
}
