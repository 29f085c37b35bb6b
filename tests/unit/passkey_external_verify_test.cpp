// Registrations and assertions built from our own pieces, checked by an independent WebAuthn
// library (tests/webauthn-verifier, run with node).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/passkey/authenticator_data.h"
#include "app/passkey/client_data.h"
#include "app/passkey/prompt_reason.h"
#include "app/passkey/relying_party.h"
#include "app/passkey/replies.h"
#include "passkey_fixtures.h"
#include "platform/passkey/enclave.h"
#include "util/base64.h"
#include "webauthn_verifier.h"

namespace vorn::passkey {
namespace {

using Json = nlohmann::json;

// Each test gets a fresh temporary folder, an enclave whose device key is a file in it, and one
// presence that answers every prompt with the right password.
class ExternalVerify : public testing::Test {
protected:
    void SetUp() override {
        // A missing verifier fails the test rather than skipping it, so the external check cannot
        // be passed over unnoticed.
        if (!test::verifier_installed()) FAIL() << "the verifier's packages are missing: run scripts/install-deps.sh";
    }

    // Sends the request to the verifier, working in this test's temporary folder, and returns the
    // JSON result.
    Json run_verifier(const Json& request) { return test::run_verifier(temp_, request); }

    // The page's bridge adds these before handing the credential to the site.
    static Json as_page_credential(const std::string& reply) {
        // Keeps all of the reply's fields and adds "type", plus "rawId" copied from the base64url
        // id, as the page would.
        Json credential = Json::parse(reply);
        credential["type"] = "public-key";
        credential["rawId"] = credential["id"];
        return credential;
    }

    // Holds what a test needs from a create: the reply text, the base64url credential id, the
    // token data needed to sign again, and the user handle that assertions echo.
    struct Registered {
        std::string reply;
        std::string id;
        Bytes token_data;
        std::string user_handle;
    };

    // The create ceremony's steps, in its order, without the channel around it.
    Registered create(const PageOrigin& origin, std::optional<std::string> rp_request, const std::string& challenge) {
        // The relying party id comes from the origin and the optional requested id. The
        // registration hashes this id, and it must equal the verifier's expectedRPID.
        auto rp_id = relying_party_id(origin, rp_request);
        EXPECT_TRUE(rp_id.ok());
        auto client_data = client_data_json(kCreateCeremony, challenge, origin);
        EXPECT_TRUE(client_data.ok());
        auto context = test::test_context(presence_, prompt_reason(PromptPurpose::Save, *rp_id, 0));
        // true makes a key that requires presence, and MayCreate lets the device key be made when
        // none exists yet.
        auto key = enclave_.create_key(true, platform::passkey::DeviceKeyUse::MayCreate);
        EXPECT_TRUE(key);
        auto exported = key->public_key();
        EXPECT_TRUE(exported);
        // Signs the client data through the full prompt flow with the save reason. Only success is
        // checked; this signature is not put into the reply.
        EXPECT_TRUE(test::sign(enclave_, key->token_data(), context, *client_data));
        auto credential_id = platform::passkey::random_credential_id();
        auto point = uncompressed_point(*exported);
        EXPECT_TRUE(point);
        Registration registration = build_registration(*rp_id, *credential_id, *point);
        auto reply = write_create_reply({encode_base64url(*credential_id), true, *client_data,
                                         registration.attestation_object, registration.authenticator_data,
                                         registration.public_key_info});
        EXPECT_TRUE(reply.ok());
        // Every passkey made here gets the same user handle, the base64url of the bytes 1, 2, 3.
        return {*reply, encode_base64url(*credential_id), key->token_data(), encode_base64url(Bytes{1, 2, 3})};
    }

    // The get ceremony's steps for one chosen passkey; `spoil` may alter the signature.
    std::string get(const PageOrigin& origin, const std::string& rp_id, const Registered& passkey,
                    const std::string& challenge, bool spoil = false) {
        auto client_data = client_data_json(kGetCeremony, challenge, origin);
        EXPECT_TRUE(client_data.ok());
        auto context = test::test_context(presence_, prompt_reason(PromptPurpose::SignIn, rp_id, 0));
        // The signed message is the 37-byte assertion authenticator data for rp_id followed by the
        // hash of the client data. The reply carries those same pieces, so the verifier can
        // rebuild the message exactly.
        auto signature = test::sign(enclave_, passkey.token_data, context, assertion_message(rp_id, *client_data));
        EXPECT_TRUE(signature);
        // Flipping the lowest bit of the last byte changes the signature's value without changing
        // its length.
        if (spoil) signature->back() ^= 0x01;
        auto reply = write_get_reply(
            {passkey.id, assertion_authenticator_data(rp_id), *client_data, *signature, passkey.user_handle});
        EXPECT_TRUE(reply.ok());
        return *reply;
    }

    // Declared before enclave_, so the folder exists when the enclave's key store is built from
    // its path, and it is destroyed after the enclave.
    test::TempFolder temp_;
    platform::passkey::Enclave enclave_{test::file_keys(temp_.path())};
    std::shared_ptr<test::TestPresence> presence_ = std::make_shared<test::TestPresence>();
};

TEST_F(ExternalVerify, RegistrationThenAssertionVerify) {
    struct Case {
        PageOrigin origin;
        std::optional<std::string> requested;
        std::string rp_id;
    };
    // The first case asks for the parent domain from a subdomain page; the second asks for nothing
    // and gets the host. Each challenge string is passed both to the ceremony and as the expected
    // value.
    const Case cases[] = {
        {{"https", "login.example.com", 0}, "example.com", "example.com"},
        {{"http", "localhost", 8443}, std::nullopt, "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin.text());
        Registered passkey = create(c.origin, c.requested, "cmVnaXN0ZXItY2hhbGxlbmdl");
        Json registration = run_verifier({
            {"kind", "registration"},
            {"response", as_page_credential(passkey.reply)},
            {"expectedChallenge", "cmVnaXN0ZXItY2hhbGxlbmdl"},
            {"expectedOrigin", c.origin.text()},
            {"expectedRPID", c.rp_id},
        });
        // ASSERT ends the case when registration fails, because the assertion check needs the
        // public key the verifier returned.
        ASSERT_EQ(registration.value("verified", false), true) << registration.dump();
        EXPECT_EQ(registration["fmt"], "none");
        EXPECT_EQ(registration["credentialId"], passkey.id);

        Json assertion_request = {
            {"kind", "authentication"},
            {"expectedChallenge", "c2tmth9opy1ogFAffTMqI5V"},
            {"expectedOrigin", c.origin.text()},
            {"expectedRPID", c.rp_id},
            {"credential", {{"id", passkey.id}, {"publicKey", registration["credentialPublicKey"]}, {"counter", 0}}},
        };
        // The assertion is checked against the public key the verifier took from the registration,
        // with counter 0 matching the zero counter our authenticator data carries.
        assertion_request["response"] = as_page_credential(get(c.origin, c.rp_id, passkey, "c2tmth9opy1ogFAffTMqI5V"));
        Json assertion = run_verifier(assertion_request);
        EXPECT_EQ(assertion.value("verified", false), true) << assertion.dump();

        assertion_request["response"] = as_page_credential(
            get(c.origin, c.rp_id, passkey, "c2tmth9opy1ogFAffTMqI5V", true));
        // The same request with only the signature spoiled must come back unverified.
        Json spoiled = run_verifier(assertion_request);
        EXPECT_EQ(spoiled.value("verified", true), false) << spoiled.dump();
        EXPECT_FALSE(spoiled.contains("error")) << "the signature itself must be what fails";
    }
}

// The passkey is registered for login.example.com, but the assertion hashes "example.com" into its
// authenticator data. The verifier expects login.example.com, so it must refuse.
TEST_F(ExternalVerify, AssertionForAnotherRelyingPartyFails) {
    PageOrigin origin{"https", "login.example.com", 0};
    Registered passkey = create(origin, std::nullopt, "AQIDBA");
    Json registration = run_verifier({{"kind", "registration"},
                                      {"response", as_page_credential(passkey.reply)},
                                      {"expectedChallenge", "AQIDBA"},
                                      {"expectedOrigin", origin.text()},
                                      {"expectedRPID", "login.example.com"}});
    ASSERT_EQ(registration.value("verified", false), true) << registration.dump();
    Json request = {{"kind", "authentication"},
                    {"expectedChallenge", "BQYH"},
                    {"expectedOrigin", origin.text()},
                    {"expectedRPID", "login.example.com"},
                    {"credential",
                     {{"id", passkey.id}, {"publicKey", registration["credentialPublicKey"]}, {"counter", 0}}}};
    request["response"] = as_page_credential(get(origin, "example.com", passkey, "BQYH"));
    EXPECT_EQ(run_verifier(request).value("verified", true), false);
}

TEST_F(ExternalVerify, ReplyPublicKeyIsTheSigningKey) {
    // The create reply's SubjectPublicKeyInfo, read by the other side's own key parser, checks
    // a signature our key made.
    PageOrigin origin{"https", "example.com", 0};
    Registered passkey = create(origin, std::nullopt, "AQIDBA");
    Json reply = Json::parse(passkey.reply);
    Bytes message = {'m', 's', 'g'};
    // Signs a fixed message with the created key through a context with the default reason,
    // outside any ceremony.
    auto signature = test::sign(enclave_, passkey.token_data, test::test_context(presence_), message);
    ASSERT_TRUE(signature);
    Json result = run_verifier({{"kind", "spki-signature"},
                                {"spki", reply["response"]["publicKey"]},
                                {"data", encode_base64url(message)},
                                {"signature", encode_base64url(*signature)}});
    EXPECT_EQ(result.value("verified", false), true) << result.dump();
    // The verifier also reports the curve it read from the key info; prime256v1 is the P-256
    // curve.
    EXPECT_EQ(result["curve"], "prime256v1");
}

}
}
