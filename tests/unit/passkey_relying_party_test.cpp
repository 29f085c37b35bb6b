// Which relying party a page may act for, the origin text and the client data bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/passkey/client_data.h"
#include "app/passkey/relying_party.h"

namespace vorn::passkey {
namespace {

// One row of the relying-party table: the page's scheme and host, the id the page asks for if any,
// and the id expected back.
struct RpCase {
    const char* scheme;
    const char* host;
    // std::nullopt means the page names no relying party, so the id comes from the host alone.
    std::optional<std::string> requested;
    std::optional<std::string> expected;  // none: SecurityError
};

// Each row runs relying_party_id and checks either the exact id or a SecurityError. The rows cover
// case folding, parent domains on label boundaries, public suffixes, http only for loopback names,
// and address hosts.
TEST(PasskeyRelyingParty, Table) {
    const RpCase cases[] = {
        // Own host, no request: lower-cased host.
        {"https", "Example.COM", std::nullopt, "example.com"},
        {"https", "login.example.com", std::nullopt, "login.example.com"},
        {"https", "", std::nullopt, std::nullopt},
        {"https", "", "example.com", std::nullopt},
        // Own host asked in another case: accepted, no public-suffix lookup (github.io is one).
        {"https", "github.io", "GitHub.IO", "github.io"},
        {"https", "login.example.com", "LOGIN.example.com", "login.example.com"},
        // Parent domains on a label boundary with a registrable domain.
        {"https", "login.example.com", "example.com", "example.com"},
        {"https", "a.b.example.com", "b.example.com", "b.example.com"},
        {"https", "login.example.com", "Example.Com", "example.com"},
        {"https", "shop.example.co.uk", "example.co.uk", "example.co.uk"},
        {"https", "me.github.io", "me.github.io", "me.github.io"},
        {"https", "a.me.github.io", "me.github.io", "me.github.io"},
        // Public suffixes themselves are refused.
        {"https", "login.example.com", "com", std::nullopt},
        {"https", "shop.example.co.uk", "co.uk", std::nullopt},
        {"https", "shop.example.co.uk", "uk", std::nullopt},
        {"https", "me.github.io", "github.io", std::nullopt},
        // Not a parent domain, or not on a label boundary.
        {"https", "myexample.com", "example.com", std::nullopt},
        {"https", "example.com", "login.example.com", std::nullopt},
        {"https", "example.com", "other.com", std::nullopt},
        {"https", "login.example.com", "", std::nullopt},
        {"https", "login.example.com", ".example.com", std::nullopt},
        // http only for loopback names, exact as reported.
        {"http", "localhost", std::nullopt, "localhost"},
        {"http", "127.0.0.1", std::nullopt, "127.0.0.1"},
        {"http", "[::1]", std::nullopt, "[::1]"},
        {"http", "app.localhost", std::nullopt, "app.localhost"},
        {"http", "app.localhost", "localhost", std::nullopt},  // "localhost" is a suffix of its own
        {"http", "LOCALHOST", std::nullopt, std::nullopt},
        {"http", "example.com", std::nullopt, std::nullopt},
        {"http", "example.com", "example.com", std::nullopt},
        {"http", "127.0.0.2", std::nullopt, std::nullopt},
        {"ftp", "example.com", std::nullopt, std::nullopt},
        {"file", "", std::nullopt, std::nullopt},
        {"kiln", "localhost", std::nullopt, std::nullopt},
        // An address host may only use the address itself.
        {"https", "10.0.0.1", "10.0.0.1", "10.0.0.1"},
        {"https", "10.0.0.1", std::nullopt, "10.0.0.1"},
        {"https", "10.0.0.1", "0.1", std::nullopt},
        {"https", "192.168.0.1", "0.1", std::nullopt},
        {"https", "192.168.0.1", "168.0.1", std::nullopt},
        {"http", "127.0.0.1", "0.0.1", std::nullopt},
        {"https", "[2001:db8::1]", "[2001:db8::1]", "[2001:db8::1]"},
        {"https", "[2001:db8::1]", "db8::1]", std::nullopt},
    };
    for (const auto& c : cases) {
        // Port 0 throughout: only the id is checked here, and the text test below shows that an
        // origin with port 0 prints no port.
        auto id = relying_party_id(PageOrigin{c.scheme, c.host, 0}, c.requested);
        std::string label = std::string(c.scheme) + "://" + c.host + " asking " + c.requested.value_or("(none)");
        if (c.expected) {
            ASSERT_TRUE(id.ok()) << label;
            EXPECT_EQ(*id, *c.expected) << label;
        } else {
            // The streamed text is only evaluated when the assertion fails, which is when an id
            // came back, so *id is read only when it holds a value.
            ASSERT_FALSE(id.ok()) << label << " gave " << *id;
            EXPECT_EQ(id.error(), PasskeyError::SecurityError) << label;
        }
    }
}

// text() appends :port only when the port is non-zero, and it keeps the host's case as given,
// unlike the relying party id, which is lower-cased.
TEST(PasskeyOrigin, TextKeepsPortsOtherThanZero) {
    EXPECT_EQ((PageOrigin{"http", "localhost", 8080}.text()), "http://localhost:8080");
    EXPECT_EQ((PageOrigin{"https", "Example.com", 0}.text()), "https://Example.com");
    EXPECT_EQ((PageOrigin{"http", "[::1]", 3000}.text()), "http://[::1]:3000");
}

// The client data is compact JSON with its keys in the order type, challenge, origin, crossOrigin.
// The origin is the page origin's text with its port, and crossOrigin is false.
TEST(PasskeyClientData, CompactInFixedKeyOrder) {
    auto bytes = client_data_json(kCreateCeremony, "AQID", PageOrigin{"http", "localhost", 8080});
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
              R"({"type":"webauthn.create","challenge":"AQID","origin":"http://localhost:8080","crossOrigin":false})");
}

// A padded challenge is accepted and written back without padding: AQI= becomes AQI in the JSON.
TEST(PasskeyClientData, ChallengeIsReencodedWithoutPadding) {
    auto bytes = client_data_json(kGetCeremony, "AQI=", PageOrigin{"https", "example.com", 0});
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()),
              R"({"type":"webauthn.get","challenge":"AQI","origin":"https://example.com","crossOrigin":false})");
}

// Rejected challenges are the empty string, padding alone, the characters + and /, an embedded
// space, and the short strings A and AR. Each gives TypeError, not SecurityError.
TEST(PasskeyClientData, BadChallengesAreTypeErrors) {
    for (const char* challenge : {"", "=", "a+b/", "AQ I", "A", "AR"}) {
        auto bytes = client_data_json(kGetCeremony, challenge, PageOrigin{"https", "example.com", 0});
        ASSERT_FALSE(bytes.ok()) << challenge;
        EXPECT_EQ(bytes.error(), PasskeyError::TypeError) << challenge;
    }
}

// A host byte that is not valid UTF-8 cannot go into the JSON origin, so the call fails with
// NotAllowedError instead of writing it.
TEST(PasskeyClientData, HostThatIsNotUtf8CannotBeWritten) {
    auto bytes = client_data_json(kGetCeremony, "AQID", PageOrigin{"https", "bad\xff.example", 0});
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), PasskeyError::NotAllowedError);
}

}
}
