// The passkey channel's records: reading requests (forms and errors) and writing replies.
#include <gtest/gtest.h>

#include <string>

#include "app/passkey/replies.h"
#include "app/passkey/requests.h"

namespace vorn::passkey {
namespace {

// Parses one request and records a failed parse as a non-fatal expectation that prints the input
// and the error, then hands back a default Envelope so the calling test keeps running and fails on
// its later checks instead of aborting.
Envelope read_ok(const std::string& text) {
    auto envelope = read_envelope(text);
    EXPECT_TRUE(envelope.ok()) << text << "\n -> " << (envelope.ok() ? "" : envelope.error().to_string());
    return envelope.ok() ? std::move(envelope).value() : Envelope{};
}

// Picks the Create alternative out of the request's kind variant; for any other kind the
// expectation fails and default options come back, so a wrong kind shows up as mismatched fields
// rather than a null dereference.
CreateOptions create_options(const std::string& text) {
    Envelope envelope = read_ok(text);
    auto* create = std::get_if<Request::Create>(&envelope.request.kind);
    EXPECT_TRUE(create) << text;
    return create ? create->options : CreateOptions{};
}

// Same as create_options, for the Get alternative of the kind variant.
GetOptions get_options(const std::string& text) {
    Envelope envelope = read_ok(text);
    auto* get = std::get_if<Request::Get>(&envelope.request.kind);
    EXPECT_TRUE(get) << text;
    return get ? get->options : GetOptions{};
}

// The kind may be given by name or by number, and the variant index follows available 0, cancel 1,
// create 2, get 3. A missing id reads as 0, and the full u64 range is accepted. Surrounding
// whitespace and any key order are allowed, and unknown keys may repeat without error.
TEST(PasskeyRequests, KindsAndRequestNumbers) {
    struct Case {
        const char* text;
        std::size_t kind;
        std::uint64_t id;
    };
    // The last case shows that Get accepts publicKey as a one-element array holding just the
    // challenge.
    const Case cases[] = {
        {R"({"kind":"available"})", 0, 0},
        {R"({"kind":0})", 0, 0},
        {R"( {"kind":"cancel","id":7} )", 1, 7},
        {R"({"id":18446744073709551615,"kind":1})", 1, UINT64_MAX},
        // Extra keys are ignored for "available" and "cancel", even a "publicKey" of any shape, twice.
        {R"({"kind":"available","publicKey":5,"publicKey":[],"x":{"y":null}})", 0, 0},
        {R"({"kind":"cancel","id":3,"publicKey":null})", 1, 3},
        {R"({"kind":"create","publicKey":{"challenge":"AA","user":{"id":"AQ"}}})", 2, 0},
        {R"({"publicKey":{"challenge":"AA","user":{"id":"AQ"}},"id":1,"kind":"create"})", 2, 1},
        {R"({"kind":2,"id":4,"publicKey":{"challenge":"AA","user":{"id":"AQ"}}})", 2, 4},
        {R"({"kind":"get","id":9,"publicKey":{"challenge":"AA"},"other":1,"other":2})", 3, 9},
        {R"({"kind":3,"publicKey":["AA"]})", 3, 0},
    };
    // Each case checks both the variant index and the request number, so a reordered variant or a
    // misread id fails with the input text attached.
    for (const auto& c : cases) {
        Envelope envelope = read_ok(c.text);
        EXPECT_EQ(envelope.request.kind.index(), c.kind) << c.text;
        EXPECT_EQ(envelope.id, c.id) << c.text;
    }
}

// Only challenge and user.id are required. Everything else falls back: rp.id and the optional
// records are absent, name strings are empty, and the lists are empty. With no extensions,
// asks_cred_props is false.
TEST(PasskeyRequests, MinimalCreateTakesEveryDefault) {
    const CreateOptions o = create_options(R"({"kind":"create","publicKey":{"challenge":"Y2g","user":{"id":"dQ"}}})");
    EXPECT_EQ(o.challenge, "Y2g");
    EXPECT_FALSE(o.rp.id);
    EXPECT_EQ(o.user.id, "dQ");
    EXPECT_EQ(o.user.name, "");
    EXPECT_EQ(o.user.display_name, "");
    EXPECT_TRUE(o.pub_key_cred_params.empty());
    EXPECT_TRUE(o.exclude_credentials.empty());
    EXPECT_FALSE(o.authenticator_selection);
    EXPECT_FALSE(o.extensions);
    EXPECT_FALSE(o.asks_cred_props());
}

// A parameter without "type" reads as the empty string, not as an error; only "alg" is required,
// as the Errors test shows.
TEST(PasskeyRequests, FullCreateAndArrayForms) {
    const std::string object_form = R"({"kind":"create","id":2,"publicKey":{
        "challenge":"Y2g","rp":{"id":"example.com","name":"Example"},
        "user":{"id":"dQ","name":"ann","displayName":"Ann"},
        "pubKeyCredParams":[{"type":"public-key","alg":-7},{"alg":-257}],
        "excludeCredentials":[{"id":"Y3I","type":"public-key","transports":["internal"]}],
        "authenticatorSelection":{"authenticatorAttachment":"platform","residentKey":"required"},
        "extensions":{"credProps":true}}})";
    const CreateOptions o = create_options(object_form);
    EXPECT_EQ(o.rp.id, std::optional<std::string>("example.com"));
    EXPECT_EQ(o.user.name, "ann");
    EXPECT_EQ(o.user.display_name, "Ann");
    ASSERT_EQ(o.pub_key_cred_params.size(), 2u);
    EXPECT_EQ(o.pub_key_cred_params[0].type, "public-key");
    EXPECT_EQ(o.pub_key_cred_params[0].alg, -7);
    EXPECT_EQ(o.pub_key_cred_params[1].type, "");
    EXPECT_EQ(o.pub_key_cred_params[1].alg, -257);
    ASSERT_EQ(o.exclude_credentials.size(), 1u);
    EXPECT_EQ(o.exclude_credentials[0].id, "Y3I");
    EXPECT_EQ(o.authenticator_selection->authenticator_attachment, std::optional<std::string>("platform"));
    EXPECT_TRUE(o.asks_cred_props());

    // The same request with every record written as an array of its values.
    const CreateOptions a = create_options(
        R"({"kind":"create","publicKey":["Y2g",["example.com"],["dQ","ann","Ann"],[["public-key",-7],["",-257]],[["Y3I"]],["platform"],{"credProps":true}]})");
    // The array form is positional: challenge, rp [id], user [id, name, displayName], parameters
    // [type, alg], excluded [id], selection [attachment], extensions. The extensions stay an
    // object because credProps is looked up by key.
    EXPECT_EQ(a.rp.id, o.rp.id);
    EXPECT_EQ(a.user.name, o.user.name);
    EXPECT_EQ(a.user.display_name, o.user.display_name);
    ASSERT_EQ(a.pub_key_cred_params.size(), 2u);
    EXPECT_EQ(a.pub_key_cred_params[0].type, "public-key");
    EXPECT_EQ(a.pub_key_cred_params[1].alg, -257);
    EXPECT_EQ(a.exclude_credentials[0].id, "Y3I");
    EXPECT_EQ(a.authenticator_selection->authenticator_attachment, std::optional<std::string>("platform"));
    EXPECT_TRUE(a.asks_cred_props());

    // Shorter arrays take the defaults of what they leave out.
    const CreateOptions short_form = create_options(R"({"kind":"create","publicKey":["Y2g",[],["dQ"]]})");
    // An empty rp array leaves rp.id absent, and a one-element user array sets only the id, so a
    // record may stop after any leading value.
    EXPECT_FALSE(short_form.rp.id);
    EXPECT_EQ(short_form.user.name, "");
    EXPECT_TRUE(short_form.pub_key_cred_params.empty());
}

// Null reads as absent only where the field itself is optional (rp.id, authenticatorSelection,
// extensions, attachment, rpId). A null rp, user, allowCredentials or publicKey is refused in the
// Errors test.
TEST(PasskeyRequests, NullsThatReadAsAbsent) {
    const CreateOptions o = create_options(
        R"({"kind":"create","publicKey":{"challenge":"Y2g","rp":{"id":null},"user":{"id":"dQ"},"authenticatorSelection":null,"extensions":null}})");
    EXPECT_FALSE(o.rp.id);
    EXPECT_FALSE(o.authenticator_selection);
    EXPECT_FALSE(o.extensions);
    const CreateOptions s = create_options(
        R"({"kind":"create","publicKey":{"challenge":"Y2g","user":{"id":"dQ"},"authenticatorSelection":{"authenticatorAttachment":null}}})");
    EXPECT_FALSE(s.authenticator_selection->authenticator_attachment);
    const GetOptions g = get_options(R"({"kind":"get","publicKey":{"challenge":"Y2g","rpId":null}})");
    EXPECT_FALSE(g.rp_id);
    EXPECT_TRUE(g.allow_credentials.empty());
}

// Descriptor type is optional, and unknown members such as timeout are ignored.
TEST(PasskeyRequests, GetOptions) {
    const GetOptions g = get_options(
        R"({"kind":"get","id":5,"publicKey":{"challenge":"Y2g","rpId":"example.com","allowCredentials":[{"id":"YQ"},{"type":"public-key","id":"Yg"}],"timeout":60000}})");
    EXPECT_EQ(g.challenge, "Y2g");
    EXPECT_EQ(g.rp_id, std::optional<std::string>("example.com"));
    ASSERT_EQ(g.allow_credentials.size(), 2u);
    EXPECT_EQ(g.allow_credentials[1].id, "Yg");
}

// Only the JSON boolean true under the key credProps counts. Strings, numbers, nested objects,
// other keys and non-object extensions all read as not asking, while still parsing without error.
TEST(PasskeyRequests, CredPropsOnlyForTheBooleanTrue) {
    struct Case {
        const char* extensions;
        bool asks;
    };
    const Case cases[] = {
        {R"({"credProps":true})", true},
        {R"({"credProps":false})", false},
        {R"({"credProps":"true"})", false},
        {R"({"credProps":1})", false},
        {R"({"other":true})", false},
        {R"([true])", false},
        {R"(true)", false},
        {R"({"credProps":{"rk":true}})", false},
    };
    for (const auto& c : cases) {
        // Splices each raw extensions value into an otherwise minimal create request, so only that
        // value differs between cases.
        std::string text = R"({"kind":"create","publicKey":{"challenge":"Y2g","user":{"id":"dQ"},"extensions":)" +
                           std::string(c.extensions) + "}}";
        EXPECT_EQ(create_options((text)).asks_cred_props(), c.asks) << c.extensions;
    }
}

// Each message is matched as a substring of error().message, so extra context around it does not
// break the check. Duplicate known fields are refused, although duplicate unknown keys pass. Array
// forms refuse both too few and too many elements, the latter as "trailing characters". alg
// 9223372036854775808 is one past the largest i64 and is refused.
TEST(PasskeyRequests, Errors) {
    const std::string create_head = R"({"kind":"create","publicKey":)";
    const std::string user = R"("user":{"id":"dQ"})";
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"", "EOF while parsing"},
        {"5", "expected struct Envelope"},
        {"\"text\"", "expected struct Envelope"},
        {R"([{"kind":"get"}])", "expected struct Envelope"},
        {R"({"kind":"get","publicKey":{"challenge":"a"}} x)", "trailing characters"},
        {R"({"id":1})", "missing field `kind`"},
        {R"({"kind":"get","kind":"get","publicKey":{"challenge":"a"}})", "duplicate field `kind`"},
        {R"({"kind":"Create"})", "unknown variant `Create`, expected one of `available`, `cancel`, `create`, `get`"},
        {R"({"kind":4})", "expected variant index 0 <= i < 4"},
        {R"({"kind":-1})", "expected variant identifier"},
        {R"({"kind":true})", "expected variant identifier"},
        {R"({"kind":null})", "expected variant identifier"},
        {R"({"kind":"cancel","id":1,"id":1})", "duplicate field `id`"},
        {R"({"kind":"cancel","id":-1})", "expected u64"},
        {R"({"kind":"cancel","id":1.0})", "expected u64"},
        {R"({"kind":"cancel","id":"1"})", "expected u64"},
        {R"({"kind":"create"})", "missing field `publicKey`"},
        {R"({"kind":"get","publicKey":{"challenge":"a"},"publicKey":{"challenge":"a"}})",
         "duplicate field `publicKey`"},
        {R"({"kind":"get","publicKey":null})", "expected struct GetOptions"},
        {R"({"kind":"get","publicKey":{}})", "missing field `challenge`"},
        {R"({"kind":"get","publicKey":{"challenge":"a","challenge":"a"}})", "duplicate field `challenge`"},
        {R"({"kind":"get","publicKey":{"challenge":5}})", "expected a string"},
        {R"({"kind":"get","publicKey":{"challenge":"a","allowCredentials":null}})", "expected a sequence"},
        {R"({"kind":"get","publicKey":{"challenge":"a","allowCredentials":[{}]}})", "missing field `id`"},
        {R"({"kind":"get","publicKey":{"challenge":"a","allowCredentials":[[]]}})",
         "expected struct Descriptor with 1 element"},
        {R"({"kind":"get","publicKey":{"challenge":"a","rpId":5}})", "expected a string"},
        {R"({"kind":"get","publicKey":[]})", "expected struct GetOptions with 3 elements"},
        {R"({"kind":"get","publicKey":["a",null,[],1]})", "trailing characters"},
        {create_head + R"({"challenge":"a"}})", "missing field `user`"},
        {create_head + R"({"challenge":"a","user":null}})", "expected struct User"},
        {create_head + R"({"challenge":"a","user":["dQ","a","b","c"]}})", "trailing characters"},
        {create_head + R"({"challenge":"a","user":[]}})", "expected struct User with 3 elements"},
        {create_head + R"({"challenge":"a","rp":null,)" + user + "}}", "expected struct RelyingParty"},
        {create_head + R"({"challenge":"a","pubKeyCredParams":null,)" + user + "}}", "expected a sequence"},
        {create_head + R"({"challenge":"a","excludeCredentials":null,)" + user + "}}", "expected a sequence"},
        {create_head + R"({"challenge":"a","pubKeyCredParams":[{"type":"public-key"}],)" + user + "}}",
         "missing field `alg`"},
        {create_head + R"({"challenge":"a","pubKeyCredParams":[{"alg":-7.0}],)" + user + "}}", "expected i64"},
        {create_head + R"({"challenge":"a","pubKeyCredParams":[{"alg":9223372036854775808}],)" + user + "}}",
         "expected i64"},
        {create_head + R"({"challenge":"a","pubKeyCredParams":[[]],)" + user + "}}",
         "expected struct Parameter with 2 elements"},
        {create_head + R"({"challenge":"a","authenticatorSelection":5,)" + user + "}}", "expected struct Selection"},
        {create_head + R"({"challenge":"a","authenticatorSelection":{"authenticatorAttachment":1},)" + user + "}}",
         "expected a string"},
        {create_head + R"([])" + "}", "expected struct CreateOptions with 7 elements"},
        {create_head + R"({"challenge":"a",)" + user + R"(,"user":{"id":"dQ"}}})", "duplicate field `user`"},
    };
    // ASSERT stops the test at the first input that unexpectedly parses, because error() would not
    // be meaningful on a successful result.
    for (const auto& c : cases) {
        auto envelope = read_envelope(c.text);
        ASSERT_FALSE(envelope.ok()) << c.text;
        EXPECT_NE(envelope.error().message.find(c.message), std::string::npos)
            << c.text << "\n -> " << envelope.error().to_string();
    }
}

TEST(PasskeyRequests, NestingUpToTheLimit) {
    // The envelope is level 1 and publicKey level 2; 125 arrays in "extensions" reach level 127,
    // one more reaches 128, which is refused.
    auto with_extensions = [](int depth) {
        // Empty nested arrays are acceptable as extensions because any shape parses there, so the
        // only thing tested is depth.
        return R"({"kind":"create","publicKey":{"challenge":"a","user":{"id":"dQ"},"extensions":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    EXPECT_TRUE(read_envelope(with_extensions(125)).ok());
    auto refused = read_envelope(with_extensions(126));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("recursion limit exceeded"), std::string::npos);
}

// Error replies always carry an empty message. The final cast pins TypeError's underlying value at
// 4.
TEST(PasskeyReplies, FixedTexts) {
    EXPECT_EQ(availability_reply(true), R"({"available":true})");
    EXPECT_EQ(availability_reply(false), R"({"available":false})");
    EXPECT_EQ(cancel_reply(), "{}");
    struct Case {
        PasskeyError error;
        const char* text;
    };
    const Case cases[] = {
        {PasskeyError::NotAllowedError, R"({"error":"NotAllowedError","message":""})"},
        {PasskeyError::SecurityError, R"({"error":"SecurityError","message":""})"},
        {PasskeyError::InvalidStateError, R"({"error":"InvalidStateError","message":""})"},
        {PasskeyError::NotSupportedError, R"({"error":"NotSupportedError","message":""})"},
        {PasskeyError::TypeError, R"({"error":"TypeError","message":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_reply(c.error), c.text);
    EXPECT_EQ(static_cast<int>(PasskeyError::TypeError), 4);
}

// Byte fields are written as base64url without padding: {'{','}'} becomes "e30", {0xA3} "ow",
// {0x01,0x02} "AQI", {0x30,0xFF} "MP8". The attachment "platform", algorithm -7 and transports
// ["internal"] come from the writer itself, not from the reply.
TEST(PasskeyReplies, CreateReplyKeysSortedAtEveryLevel) {
    CreateReply reply{"AAAAAAAAAAAAAAAAAAAAAA", false, {'{', '}'}, {0xA3}, {0x01, 0x02}, {0x30, 0xFF}};
    EXPECT_EQ(*write_create_reply(reply),
              R"({"authenticatorAttachment":"platform","clientExtensionResults":{},"id":"AAAAAAAAAAAAAAAAAAAAAA",)"
              R"("response":{"attestationObject":"ow","authenticatorData":"AQI","clientDataJSON":"e30",)"
              R"("publicKey":"MP8","publicKeyAlgorithm":-7,"transports":["internal"]}})");
    // Turning cred_props on fills clientExtensionResults with credProps.rk true and leaves the
    // rest of the text unchanged.
    reply.cred_props = true;
    EXPECT_NE(write_create_reply(reply)->find(R"("clientExtensionResults":{"credProps":{"rk":true}})"),
              std::string::npos);
}

// Signature {0x30,0x06} becomes "MAY" and authenticatorData {0x05} becomes "BQ", while the user
// handle "dQ" is copied as given.
TEST(PasskeyReplies, GetReply) {
    GetReply reply{"Y3I", {0x05}, {'{', '}'}, {0x30, 0x06}, "dQ"};
    EXPECT_EQ(*write_get_reply(reply),
              R"({"authenticatorAttachment":"platform","clientExtensionResults":{},"id":"Y3I",)"
              R"("response":{"authenticatorData":"BQ","clientDataJSON":"e30","signature":"MAY","userHandle":"dQ"}})");
    // A user handle made of the single byte 0xFF makes the writer fail, and the failure is
    // reported as NotAllowedError rather than as a malformed reply.
    reply.user_handle = "\xff";
    ASSERT_FALSE(write_get_reply(reply).ok());
    EXPECT_EQ(write_get_reply(reply).error(), PasskeyError::NotAllowedError);
}

}
}
