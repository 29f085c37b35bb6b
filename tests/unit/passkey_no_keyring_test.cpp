// A real Secret Service (gnome-keyring-daemon on a private bus) with no keyring at all, as for a
// user who declined the desktop's offer to make one: where passkeys are offered, a passkey can be
// made, its key kept in the data folder's file until the service has a keyring to take it.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "app/passkey/authenticator.h"
#include "app/passkey/store.h"
#include "file_text.h"
#include "passkey_fixtures.h"
#include "platform/passkey/enclave.h"
#include "platform/secret/secret_key_store.h"
#include "private_session_bus.h"
#include "secret_service.h"
#include "util/base64.h"

namespace vorn::platform::passkey {
namespace {

namespace fs = std::filesystem;

// Whether a collection answers to the "default" alias, asked of the service itself.
bool has_default_keyring() {
    GErrorSlot error;
    GObjectPtr<SecretService> service = adopt_gobject(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service) return false;
    GObjectPtr<SecretCollection> collection = adopt_gobject(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    return static_cast<bool>(collection);
}

std::shared_ptr<AuthContext> verified() { return test::test_context(std::make_shared<test::TestPresence>()); }

TEST(PasskeyNoKeyring, WherePasskeysAreOfferedOneCanBeMade) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.ok());
    test::KeyringPrompter prompter;
    test::TestSecretService service({}, &prompter);
    ASSERT_TRUE(service.restart_without_keyring());
    ASSERT_FALSE(has_default_keyring());
    secret_service_disconnect();

    test::TempFolder temp;
    fs::path store = temp / "data" / vorn::passkey::kStoreFile;
    fs::path file = store.parent_path() / "keys" / kDeviceKeyFile;
    Bytes token;
    {
        auto enclave = std::make_shared<Enclave>(secret::device_key_store(store.parent_path()));
        ASSERT_TRUE(vorn::passkey::keys_available(*enclave, store));
        // The ceremony offers to make a keyring, through the desktop's prompt; the user declines again.
        prompter.dismiss_next();
        ASSERT_TRUE(test::prepare_keys(*enclave, DeviceKeyUse::MayCreate));
        EXPECT_FALSE(prompter.waiting());
        ASSERT_FALSE(has_default_keyring());
        testing::internal::CaptureStderr();
        auto key = enclave->create_key(true, DeviceKeyUse::MayCreate);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[Vorn] Passkey device key kept in " + file.string() +
                      ": the Secret Service has no default keyring; the key moves into the service once it has one\n");
        ASSERT_TRUE(key);
        token = key->token_data();
        ASSERT_TRUE(vorn::passkey::save_store(store, vorn::passkey::Store{{{"AAAAAAAAAAAAAAAAAAAAAA", "localhost", "AQ",
                                                                            "ann", "", encode_base64(token), 1}}})
                        .ok());
    }
    EXPECT_EQ(test::permissions(file), 0600u);

    // A later run still offers passkeys and signs with the file's key.
    {
        Enclave later(secret::device_key_store(store.parent_path()));
        testing::internal::CaptureStderr();
        EXPECT_TRUE(vorn::passkey::keys_available(later, store));
        EXPECT_TRUE(test::sign(later, token, verified(), Bytes{1}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

    // The next passkey's offer to make a keyring is taken: the key moves into it, and the passkey
    // still signs.
    Enclave moved(secret::device_key_store(store.parent_path()));
    prompter.answer_next("new keyring password");
    ASSERT_TRUE(test::prepare_keys(moved, DeviceKeyUse::MayCreate));
    EXPECT_FALSE(prompter.waiting());
    ASSERT_TRUE(has_default_keyring());
    EXPECT_TRUE(test::sign(moved, token, verified(), Bytes{1}));
    EXPECT_FALSE(fs::exists(file));
    auto kept = secret::secret_key_store(store.parent_path())->load();
    ASSERT_TRUE(kept.ok()) << kept.error().detail;
    EXPECT_TRUE(*kept);
}

}
}
