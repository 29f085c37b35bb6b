// Where the session has no Secret Service, the device key is the 0600 file in the data folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "passkey_fixtures.h"
#include "platform/passkey/enclave.h"
#include "platform/secret/secret_key_store.h"

namespace vorn::platform::passkey {
namespace {

namespace fs = std::filesystem;

// Building the Enclave and calling available() must leave the data folder absent. Only create_key
// with MayCreate writes keys/ as 0700 and the key file as 0600.
TEST(PasskeyFileFallback, WithoutASecretServiceTheKeyIsAPrivateFile) {
    // No session bus at all: nothing this process does may find one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vorn-test-bus", 1);
    EXPECT_FALSE(secret::secret_service_present());

    test::TempFolder temp;
    fs::path data = temp / "data";
    Bytes token;
    {
        // device_key_store runs after the bus address is replaced, so with no Secret Service the
        // key goes to the file checked below.
        Enclave enclave(secret::device_key_store(data));
        EXPECT_TRUE(enclave.available());
        EXPECT_FALSE(fs::exists(data));
        auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
        ASSERT_TRUE(key);
        token = key->token_data();
    }
    fs::path file = data / "keys" / kDeviceKeyFile;
    EXPECT_EQ(test::permissions(file), 0600u);
    EXPECT_EQ(test::permissions(data / "keys"), 0700u);

    auto context = test::test_context(std::make_shared<test::TestPresence>(), "sign in");
    // A new Enclave over the same folder reads the file and signs with the token made before.
    Enclave later(secret::device_key_store(data));
    EXPECT_TRUE(test::sign(later, token, context, Bytes{1}));

    fs::remove(file);
    Enclave after_loss(secret::device_key_store(data));
    testing::internal::CaptureStderr();
    // With MustExist a missing file is refused with one logged line, and no new key file is
    // written.
    EXPECT_FALSE(after_loss.create_key(true, DeviceKeyUse::MustExist));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Vorn] Passkey device key missing: " + file.string() +
                  "; the stored passkeys cannot be used until it is restored, and no new key is made\n");
    EXPECT_FALSE(fs::exists(file));
}

}
}
