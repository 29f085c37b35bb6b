// The one address splitter and the one trim that the features share.
#include <gtest/gtest.h>

#include "util/url.h"
#include "util/utf8.h"

using namespace vorn;

// The scheme is lowercased while the host keeps its case, and the brackets around IPv6 are
// stripped. effective_port falls back to the scheme's default port, or -1 when there is no host.
// Schemes without "//" put everything after the colon into path.
TEST(UrlParts, SplitsWhatTheFeaturesLookAt) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        int effective_port;
        const char* path;
    };
    const Case cases[] = {
        {"https://Example.test/a/b?q#f", "https", "Example.test", 443, "/a/b"},
        {"HTTP://127.0.0.1:8080", "http", "127.0.0.1", 8080, ""},
        {"http://[::1]:81/x", "http", "::1", 81, "/x"},
        {"about:blank", "about", "", -1, "blank"},
        {"mailto:someone@example.test", "mailto", "", -1, "someone@example.test"},
    };
    for (const auto& c : cases) {
        auto parts = parse_url(c.text);
        ASSERT_TRUE(parts.ok()) << c.text;
        EXPECT_EQ(parts->scheme, c.scheme) << c.text;
        EXPECT_EQ(parts->host, c.host) << c.text;
        EXPECT_EQ(parts->effective_port(), c.effective_port) << c.text;
        EXPECT_EQ(parts->path, c.path) << c.text;
    }
    // Refused: empty text, text without a scheme, a relative path, and an IPv6 bracket that is
    // never closed.
    for (const char* bad : {"", "no scheme", "/relative/path", "http://[::1/"})
        EXPECT_FALSE(parse_url(bad).ok()) << bad;
}

TEST(UrlParts, EscapesInThePathAreKeptUnlessAskedToDecode) {
    EXPECT_EQ(parse_url("http://h/a%20b")->path, "/a%20b");
    EXPECT_EQ(parse_url("http://h/a%20b", UrlEscapes::decoded)->path, "/a b");
}

// A bare "?" gives an empty query, while a "?" inside the fragment gives no query at all. An
// explicit port wins over the scheme's default port.
TEST(UrlParts, QueryAndTheSchemesOwnPorts) {
    EXPECT_EQ(parse_url("http://h/p?a=1&b")->query, "a=1&b");
    EXPECT_EQ(parse_url("http://h/p?")->query, "");
    EXPECT_EQ(parse_url("http://h/p#q?x")->query, std::nullopt);
    EXPECT_EQ(parse_url("wss://h/")->effective_port(), 443);
    EXPECT_EQ(parse_url("ws://h/")->effective_port(), 80);
    EXPECT_EQ(parse_url("ftp://h/")->effective_port(), 21);
    EXPECT_EQ(parse_url("https://h:8443/")->effective_port(), 8443);
}

TEST(UrlParts, HostOfIsNoneWithoutAHost) {
    EXPECT_EQ(host_of("https://127.0.0.1:9/page"), "127.0.0.1");
    EXPECT_EQ(host_of("about:blank"), std::nullopt);
    EXPECT_EQ(host_of("file:///tmp/x"), std::nullopt);
    EXPECT_EQ(host_of("not an address"), std::nullopt);
}

// The default predicate strips Unicode white space. With is_ascii_space, only ASCII white space is
// stripped. Bytes that are not valid UTF-8 are never dropped, and they stop the trim at that end.
TEST(Trim, DropsOnlyWhatThePredicateNamesAtEitherEnd) {
    EXPECT_EQ(trim("\u3000\u00a0 a b \u2029\t"), "a b");  // Unicode white space
    EXPECT_EQ(trim(" \t\n "), "");
    EXPECT_EQ(trim("\u00a0x ", is_ascii_space), "\u00a0x");  // no-break space is not ASCII space
    EXPECT_EQ(trim("\xff x \xfe"), "\xff x \xfe");           // bytes that decode to nothing stay
    EXPECT_EQ(trim(" \xff ", is_ascii_space), "\xff");
}
