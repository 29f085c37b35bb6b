// The device-bound key stand-in: the device key file, sealed token data, presence and signing.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>

#include "app/passkey/authenticator_data.h"
#include "app/passkey/prompt_reason.h"
#include "passkey_fixtures.h"
#include "platform/passkey/device_key.h"
#include "platform/passkey/enclave.h"
#include "platform/passkey/key_wrap.h"
#include "util/gobject_ptr.h"

namespace vorn::platform::passkey {
namespace {

using test::permissions;
using test::TempFolder;
using test::TestPresence;
using namespace std::chrono_literals;

// Verifies a DER ECDSA-SHA256 signature with the exported point, outside the enclave code.
bool verifies(const Bytes& point, ByteView message, const Bytes& signature) {
    // Runs the point through the same uncompressed_point check and SubjectPublicKeyInfo builder
    // the replies use, then has OpenSSL parse it. The signature is thus checked against the key as
    // a site receives it.
    auto exported = vorn::passkey::uncompressed_point(point);
    if (!exported) return false;
    Bytes spki = vorn::passkey::subject_public_key_info(*exported);
    const unsigned char* cursor = spki.data();
    // d2i_PUBKEY moves cursor past what it read. A null key makes the whole check false.
    CPtr<EVP_PKEY, EVP_PKEY_free> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())));
    CPtr<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
    // EVP_DigestVerify hashes the message with SHA-256 itself, so the raw message is passed, not
    // its digest. Only a result of 1 counts as verified.
    return key && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

// Builds a presence that answers every prompt with `password` (none refuses). When `verifier` is
// given, the presence is handed back so the test can read its prompts and checks.
std::shared_ptr<AuthContext> context_answering(std::optional<std::string> password,
                                               std::shared_ptr<TestPresence>* verifier = nullptr) {
    auto presence = std::make_shared<TestPresence>(std::move(password));
    if (verifier) *verifier = presence;
    return test::test_context(presence);
}

std::shared_ptr<AuthContext> verified() { return context_answering(test::kUserPassword); }

// A failed draw is reported through EXPECT_TRUE, and the test carries on with a
// default-constructed DeviceKey.
DeviceKey fresh_key() {
    auto key = random_device_key();
    EXPECT_TRUE(key);
    return key.value_or(DeviceKey{});
}

TEST(PasskeyDeviceKey, KeptOncePrivateAndStable) {
    TempFolder temp;
    auto folder = temp / "data/keys";
    auto store = file_key_store(folder);
    // Loading from a folder that does not exist succeeds with no key, not with an error.
    auto none = store->load();
    ASSERT_TRUE(none.ok()) << none.error().detail;
    EXPECT_FALSE(*none);
    EXPECT_FALSE(std::filesystem::exists(temp / "data"));  // looking stores nothing

    // keep returns the key that ends up stored. That is the given key only when none was kept
    // before.
    auto first = store->keep(fresh_key());
    ASSERT_TRUE(first.ok()) << first.error().detail;
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_EQ(permissions(folder / kDeviceKeyFile), 0600u);
    // The file holds the 32 raw key bytes and nothing more.
    EXPECT_EQ(std::filesystem::file_size(folder / kDeviceKeyFile), 32u);
    auto again = store->keep(fresh_key());  // a kept key is never replaced
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*first, *again);
    // A fresh store over the same folder reads back the first key.
    auto loaded = file_key_store(folder)->load();
    ASSERT_TRUE(loaded.ok() && *loaded);
    EXPECT_EQ(**loaded, *first);
    // Only the key file remains: no temporary names left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(PasskeyDeviceKey, RacingKeepersAgreeOnOneKey) {
    TempFolder temp;
    // Eight threads each build their own store on one folder and offer different fresh keys at the
    // same time.
    std::vector<std::future<KeyResult<DeviceKey>>> racers;
    for (int i = 0; i < 8; ++i)
        racers.push_back(
            std::async(std::launch::async, [&] { return file_key_store(temp / "keys")->keep(fresh_key()); }));
    std::set<DeviceKey> keys;
    for (auto& racer : racers) {
        auto key = racer.get();
        ASSERT_TRUE(key.ok()) << key.error().detail;
        keys.insert(*key);
    }
    // One distinct value means all eight keepers returned the same stored key.
    EXPECT_EQ(keys.size(), 1u);
}

TEST(PasskeyDeviceKey, LoosePermissionsAreTightenedAndDamagedKeysKept) {
    TempFolder temp;
    auto folder = temp / "keys";
    auto store = file_key_store(folder);
    ASSERT_TRUE(store->keep(fresh_key()).ok());
    // Loosens the folder to 0755 and the file to 0644 outside the store. The next keep must bring
    // them back to 0700 and 0600.
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    std::filesystem::permissions(folder / kDeviceKeyFile, std::filesystem::perms(0644));
    ASSERT_TRUE(store->keep(fresh_key()).ok());
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_EQ(permissions(folder / kDeviceKeyFile), 0600u);

    // A 31-byte file is one byte short of a key: load reports an error, and keep refuses instead
    // of writing over it.
    std::filesystem::resize_file(folder / kDeviceKeyFile, 31);
    EXPECT_FALSE(store->load().ok());
    EXPECT_FALSE(store->keep(fresh_key()).ok());
    EXPECT_EQ(std::filesystem::file_size(folder / kDeviceKeyFile), 31u);  // never replaced
}

TEST(PasskeyEnclave, SignsWhatTheExportedKeyVerifies) {
    TempFolder temp;
    Enclave enclave(test::file_keys(temp.path()));
    auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
    ASSERT_TRUE(key);
    auto point = key->public_key();
    ASSERT_TRUE(point);
    // 65 bytes with a first byte of 0x04 is the uncompressed form of the point.
    ASSERT_EQ(point->size(), 65u);
    EXPECT_EQ((*point)[0], 0x04);

    std::shared_ptr<TestPresence> presence;
    auto context = context_answering(test::kUserPassword, &presence);
    Bytes message = {'h', 'e', 'l', 'l', 'o'};
    auto signature = test::sign(enclave, key->token_data(), context, message);
    ASSERT_TRUE(signature);
    EXPECT_EQ((*signature)[0], 0x30);  // DER SEQUENCE
    EXPECT_TRUE(verifies(*point, message, *signature));
    // Changing one byte of the message makes the same signature fail.
    EXPECT_FALSE(verifies(*point, Bytes{'h', 'e', 'l', 'l', '0'}, *signature));
    EXPECT_EQ(presence->reasons(), std::vector<std::string>{"sign in to example.com"});

    // A second instance over the same folder (a later run) rebuilds the same key.
    Enclave later(test::file_keys(temp.path()));
    // Only the token data and the key file carry the key across instances. verified() supplies a
    // presence that answers with the right password.
    auto second = test::sign(later, key->token_data(), verified(), message);
    ASSERT_TRUE(second);
    EXPECT_TRUE(verifies(*point, message, *second));
}

TEST(PasskeyEnclave, KeysWithoutPresenceNeverPrompt) {
    TempFolder temp;
    Enclave enclave(test::file_keys(temp.path()));
    // false makes a key that needs no presence. This presence would refuse any prompt, so signing
    // succeeds only because no prompt is shown.
    auto key = enclave.create_key(false, DeviceKeyUse::MayCreate);
    ASSERT_TRUE(key);
    std::shared_ptr<TestPresence> presence;
    auto context = context_answering(std::nullopt, &presence);
    EXPECT_TRUE(test::sign(enclave, key->token_data(), context, Bytes{1}));
    EXPECT_TRUE(presence->reasons().empty());
}

TEST(PasskeyEnclave, OnlyTheRightPasswordSigns) {
    TempFolder temp;
    Enclave enclave(test::file_keys(temp.path()));
    auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
    ASSERT_TRUE(key);
    struct Case {
        const char* what;
        std::optional<std::string> password;
        const char* log;
    };
    // Each case pairs an answer with the exact line logged to stderr; the right password logs
    // nothing.
    const Case cases[] = {
        {"refused", std::nullopt, "[Vorn] Passkey signature failed: -5\n"},
        {"wrong password", "wrong password", "[Vorn] Passkey signature failed: -7\n"},
        {"right password", std::string(test::kUserPassword), ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // Each case gets its own context and presence, so no answer carries over into the next
        // case.
        auto signature = test::sign(enclave, key->token_data(), context_answering(c.password), Bytes{1});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.what;
        EXPECT_EQ(signature.has_value(), c.password == test::kUserPassword) << c.what;
    }
}

TEST(PasskeyEnclave, OnePromptTakesThreePasswords) {
    TempFolder temp;
    Enclave enclave(test::file_keys(temp.path()));
    auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
    ASSERT_TRUE(key);
    const std::string right = test::kUserPassword;
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> answers;
        bool signs;
        int checks;
        const char* log;
    };
    // With the answers a, b, c, right, the fourth is never checked: three checked wrong answers
    // end the signature. A refusal after one wrong password ends it after a single check.
    const Case cases[] = {
        {"wrong, then right", {"wrong", right}, true, 2, ""},
        {"two wrong, then right", {"wrong", "also wrong", right}, true, 3, ""},
        {"three wrong", {"a", "b", "c", right}, false, 3, "[Vorn] Passkey signature failed: -7\n"},
        {"wrong, then refused", {"wrong", std::nullopt}, false, 1, "[Vorn] Passkey signature failed: -5\n"},
    };
    for (const auto& c : cases) {
        auto presence = std::make_shared<TestPresence>(c.answers);
        auto context = test::test_context(presence);
        testing::internal::CaptureStderr();
        auto signature = test::sign(enclave, key->token_data(), context, Bytes{1});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.what;
        EXPECT_EQ(signature.has_value(), c.signs) << c.what;
        EXPECT_EQ(presence->checked(), c.checks) << c.what;
        // TestPresence answers the same request again on TryAgain, so every retry stays within one
        // prompt.
        EXPECT_EQ(presence->reasons().size(), 1u) << c.what;  // one prompt throughout
    }
}

TEST(PasskeyEnclave, AMissingDeviceKeyIsNamedAndNeverReplaced) {
    TempFolder temp;
    auto key_file = temp / "keys" / kDeviceKeyFile;
    Bytes token;
    {
        Enclave enclave(test::file_keys(temp.path()));
        auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
        ASSERT_TRUE(key);
        token = key->token_data();
    }
    // The token outlives the enclave that made it; only the device key file behind it is removed.
    ASSERT_TRUE(std::filesystem::remove(key_file));
    const std::string line = "[Vorn] Passkey device key missing: " + key_file.string() +
                             "; the stored passkeys cannot be used until it is restored, and no new key is made\n";

    Enclave later(test::file_keys(temp.path()));
    std::shared_ptr<TestPresence> presence;
    auto context = context_answering(test::kUserPassword, &presence);
    testing::internal::CaptureStderr();
    // The signature fails with the missing-key line, and no prompt is shown.
    EXPECT_FALSE(test::sign(later, token, context, Bytes{1}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    testing::internal::CaptureStderr();
    // MustExist refuses the same way with the same line, and the missing file is not recreated.
    EXPECT_FALSE(later.create_key(true, DeviceKeyUse::MustExist));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_FALSE(std::filesystem::exists(key_file));
    EXPECT_TRUE(presence->reasons().empty());  // refused before anyone is asked

    // An unreadable key is refused the same way and left as it is.
    std::ofstream(key_file) << "short";
    testing::internal::CaptureStderr();
    // With a 5-byte file, MayCreate still refuses: the unreadable key is neither used nor
    // replaced, and a single logged line names the file.
    EXPECT_FALSE(later.create_key(true, DeviceKeyUse::MayCreate));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.rfind("[Vorn] Passkey device key unreadable: ", 0), 0u) << log;
    EXPECT_NE(log.find(key_file.string()), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(std::filesystem::file_size(key_file), 5u);
}

// A signature started in the background; `answer` is set on the main loop when it is in.
struct Signing {
    // Shared, so the completion callback holds the slot even after the Signing is copied or
    // destroyed. The outer optional says whether an answer came; the inner one holds the
    // signature, or nothing on failure.
    std::shared_ptr<std::optional<std::optional<Bytes>>> answer =
        std::make_shared<std::optional<std::optional<Bytes>>>();
    bool answered() const { return answer->has_value(); }
    // Valid only once answered() is true.
    const std::optional<Bytes>& signature() const { return **answer; }
};

// Returns before the signature is made. The answer arrives later through signing.answer, set on
// the main loop.
Signing start_signing(const std::shared_ptr<Enclave>& enclave, const Bytes& token,
                      const std::shared_ptr<AuthContext>& context, Bytes message) {
    Signing signing;
    sign_with_key(test::test_app(), enclave, token, context, std::move(message),
                  [answer = signing.answer](std::optional<Bytes> signature) { *answer = std::move(signature); });
    return signing;
}

TEST(PasskeyEnclave, InvalidatingTheContextWithdrawsThePrompt) {
    TempFolder temp;
    auto enclave = std::make_shared<Enclave>(test::file_keys(temp.path()));
    auto key = enclave->create_key(true, DeviceKeyUse::MayCreate);
    ASSERT_TRUE(key);
    // Withdrawn while the user looks at the prompt or while their password is being checked, or
    // refused during the check: the end wins over the password, and a later answer is ignored.
    struct Case {
        const char* what;
        bool checking;
        bool refuse;
        const char* log;
    };
    const Case cases[] = {
        {"withdrawn while asking", false, false, "[Vorn] Passkey signature failed: -6\n"},
        {"withdrawn while checking", true, false, "[Vorn] Passkey signature failed: -6\n"},
        {"refused while checking", true, true, "[Vorn] Passkey signature failed: -5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // hold keeps every prompt open in held(), so the test decides when and how each is
        // answered.
        auto presence = std::make_shared<TestPresence>(test::kUserPassword, /*hold=*/true);
        auto context = test::test_context(presence, "save a passkey for example.com");
        testing::internal::CaptureStderr();
        Signing signing = start_signing(enclave, key->token_data(), context, Bytes{1});
        bool asked = test::run_until([&] { return !presence->held().empty(); }, 10s);
        // Answering with the password starts its check on the pool, so the steps that follow land
        // while that check runs.
        if (asked && c.checking) presence->held()[0].answer(std::string(test::kUserPassword));
        // In the refuse case the prompt is answered with nothing during the check, and the context
        // is left valid.
        if (asked && c.refuse) presence->held()[0].answer(std::nullopt);
        else context->invalidate();
        if (asked) presence->held()[0].answer(std::string(test::kUserPassword));  // too late: ignored
        bool answered = test::run_until([&] { return signing.answered(); }, 10s);
        // The check on the pool has posted its result once the pool is idle; a later post comes
        // after it, so the result has been taken (and ignored) when the later one runs.
        const bool pool_idle = test::test_app().core()->runtime.finish_queued(10s);
        bool later = false;
        kiln::post_to_main([&later] { later = true; });
        const bool taken = test::run_until([&] { return later; }, 10s);
        // The capture is read before the ASSERT, so capturing stderr ends even when the assert
        // stops the test.
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(asked && answered && pool_idle && taken);
        EXPECT_FALSE(signing.signature());
        // A refusal comes from the prompt itself, so nothing is withdrawn; invalidation withdraws
        // the open prompt once.
        EXPECT_EQ(presence->withdrawn(), c.refuse ? 0 : 1);
        // No check result is delivered to the prompt in any case, including the check started in
        // the checking cases.
        EXPECT_EQ(presence->checked(), 0);
        EXPECT_EQ(log, c.log);
        // The refused case never invalidated its context, so the follow-up below applies only to
        // the invalidated cases.
        if (c.refuse) continue;

        // An invalidated context fails at once, without asking again.
        EXPECT_FALSE(test::sign(*enclave, key->token_data(), context, Bytes{1}));
        // Still only the prompt from the first attempt.
        EXPECT_EQ(presence->reasons().size(), 1u);
    }
}

// The fault this flow removes: a key waiting for the user held a pool worker, so as many prompts
// as workers stopped all other blocking work. Now more prompts than workers can be up at once.
TEST(PasskeyEnclave, PromptsAwaitingTheUserLeaveThePoolFree) {
    TempFolder temp;
    auto enclave = std::make_shared<Enclave>(test::file_keys(temp.path()));
    auto key = enclave->create_key(true, DeviceKeyUse::MayCreate);
    ASSERT_TRUE(key);
    auto point = key->public_key();
    ASSERT_TRUE(point);
    auto presence = std::make_shared<TestPresence>(test::kUserPassword, /*hold=*/true);
    // One more prompt than the pool has workers. If waiting prompts held workers, the task run
    // below could not find a free one.
    const std::size_t prompts = kiln::Runtime::default_workers + 1;
    std::vector<Signing> signings;
    // Each signing gets its own context and the one-byte message i, so each signature can be
    // matched to its own message.
    for (std::size_t i = 0; i < prompts; ++i)
        signings.push_back(start_signing(enclave, key->token_data(), test::test_context(presence),
                                         Bytes{static_cast<std::uint8_t>(i)}));
    ASSERT_TRUE(test::run_until([&] { return presence->held().size() == prompts; }, 10s));

    // Every prompt is up and unanswered: other work on the pool still runs.
    auto ran = std::make_shared<bool>(false);
    // A trivial pool task; its completion shows a worker is still free while every prompt waits.
    ASSERT_TRUE(test::test_app().run_task<int>([] { return 1; }, [ran](int) { *ran = true; }).ok());
    EXPECT_TRUE(test::run_until([&] { return *ran; }, 10s));
    for (const auto& signing : signings) EXPECT_FALSE(signing.answered());

    // Answered now, each signs its own message.
    for (const auto& prompt : presence->held()) prompt.answer(std::string(test::kUserPassword));
    auto all_answered = [&] {
        return std::all_of(signings.begin(), signings.end(), [](const Signing& s) { return s.answered(); });
    };
    ASSERT_TRUE(test::run_until(all_answered, 30s));
    for (std::size_t i = 0; i < prompts; ++i) {
        ASSERT_TRUE(signings[i].signature()) << i;
        EXPECT_TRUE(verifies(*point, Bytes{static_cast<std::uint8_t>(i)}, *signings[i].signature())) << i;
    }
    // Each prompt's single answer was checked exactly once.
    EXPECT_EQ(presence->checked(), static_cast<int>(prompts));
}

TEST(PasskeyEnclave, AlteredOrForeignTokenDataIsRefused) {
    TempFolder temp;
    Enclave enclave(test::file_keys(temp.path()));
    auto key = enclave.create_key(true, DeviceKeyUse::MayCreate);
    ASSERT_TRUE(key);
    const Bytes& token = key->token_data();
    // The token must be longer than its header so there is a body byte to alter.
    ASSERT_GT(token.size(), kTokenHeaderSize);
    // A key made with presence required carries that flag in the token's flags byte.
    EXPECT_EQ(token[kTokenFlagsOffset], kTokenPresenceRequired);

    struct Case {
        const char* what;
        Bytes token;
        const char* log;
    };
    // Each altered copy changes one thing: the flags byte, the middle byte, the top bit of the
    // last byte, or an extra flag bit.
    Bytes stripped = token;
    stripped[kTokenFlagsOffset] = 0;  // try to drop the presence requirement
    Bytes flipped_body = token;
    flipped_body[token.size() / 2] ^= 0x01;
    Bytes flipped_tag = token;
    flipped_tag.back() ^= 0x80;
    Bytes unknown_flag = token;
    unknown_flag[kTokenFlagsOffset] |= 0x02;
    // Clearing the presence flag logs the same code as a flipped body or tag bit. An unknown flag,
    // a 30-byte token and an empty one share the other code.
    const Case cases[] = {
        {"presence flag cleared", stripped, "[Vorn] Passkey key rebuild failed: -4\n"},
        {"ciphertext bit", flipped_body, "[Vorn] Passkey key rebuild failed: -4\n"},
        {"tag bit", flipped_tag, "[Vorn] Passkey key rebuild failed: -4\n"},
        {"unknown flag", unknown_flag, "[Vorn] Passkey key rebuild failed: -3\n"},
        {"truncated", Bytes(token.begin(), token.begin() + 30), "[Vorn] Passkey key rebuild failed: -3\n"},
        {"empty", Bytes{}, "[Vorn] Passkey key rebuild failed: -3\n"},
    };
    for (const auto& c : cases) {
        std::shared_ptr<TestPresence> presence;
        auto context = context_answering(test::kUserPassword, &presence);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(test::sign(enclave, c.token, context, Bytes{1})) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.what;
        EXPECT_TRUE(presence->reasons().empty()) << c.what;  // refused before any prompt
    }

    // Another device's key cannot open it.
    Enclave other(test::file_keys(temp / "other"));
    // The other enclave gets a device key of its own, so the failure below comes from a different
    // key, not from a missing file.
    ASSERT_TRUE(other.create_key(false, DeviceKeyUse::MayCreate));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(test::sign(other, token, verified(), Bytes{1}));
    // This is the same code the altered tokens above logged.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vorn] Passkey key rebuild failed: -4\n");
}

// Neither call creates the data folder.
TEST(PasskeyEnclave, AvailabilityStoresNothing) {
    TempFolder temp;
    Enclave enclave(test::file_keys(temp / "data"));
    EXPECT_TRUE(enclave.available());
    EXPECT_TRUE(enclave.available());
    EXPECT_FALSE(std::filesystem::exists(temp / "data"));
}

TEST(PasskeyEnclave, CredentialIdsAreSixteenFreshBytes) {
    std::set<Bytes> ids;
    // All 32 draws must be 16 bytes long and distinct from one another.
    for (int i = 0; i < 32; ++i) {
        auto id = random_credential_id();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->size(), 16u);
        ids.insert(*id);
    }
    EXPECT_EQ(ids.size(), 32u);
}

// The third argument picks one of three texts by index, each with the relying party id placed
// inside it.
TEST(PasskeyPromptReason, ThreeLanguages) {
    using vorn::passkey::prompt_reason;
    using vorn::passkey::PromptPurpose;
    EXPECT_EQ(prompt_reason(PromptPurpose::Save, "example.com", 0), "save a passkey for example.com");
    EXPECT_EQ(prompt_reason(PromptPurpose::Save, "example.com", 1), "为 example.com 存储通行密钥");
    EXPECT_EQ(prompt_reason(PromptPurpose::Save, "example.com", 2), "為 example.com 儲存通行密鑰");
    EXPECT_EQ(prompt_reason(PromptPurpose::SignIn, "example.com", 0), "sign in to example.com");
    EXPECT_EQ(prompt_reason(PromptPurpose::SignIn, "example.com", 1), "登录 example.com");
    EXPECT_EQ(prompt_reason(PromptPurpose::SignIn, "example.com", 2), "登入 example.com");
}

}
}
