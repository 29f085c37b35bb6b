// Web-view label globs and remote address patterns.
#include <gtest/gtest.h>

#include "framework/acl/url_pattern.h"
#include "framework/acl/wildcard.h"

using namespace vorn::kiln;

TEST(AclLabelPattern, MatchTable) {
    struct Case {
        const char* pattern;
        const char* label;
        bool matches;
    };
    for (auto [pattern, label, matches] : std::initializer_list<Case>{
             {"vorn", "vorn", true},
             {"vorn", "vorn-1", false},
             {"vorn", "Vorn", false},
             {"vorn", "vorn ", false},
             {"vorn", "", false},
             {"vorn-*", "vorn-1", true},
             {"vorn-*", "vorn-popup-12", true},
             {"vorn-*", "vorn-", true},
             {"vorn-*", "vorn", false},
             {"vorn-*", "vornx-1", false},
             {"vorn-*", "other-vorn-1", false},
             {"*", "anything", true},
             {"*", "", true},
             {"a*b*c", "abc", true},
             {"a*b*c", "a-b-b-c", true},
             {"a*b*c", "a-c-b", false},
             {"ab*ba", "aba", false},
         })
        EXPECT_EQ(Wildcard::glob(pattern).matches(label), matches) << pattern << " / " << label;
}

TEST(AclUrlPattern, MatchTable) {
    struct Case {
        const char* pattern;
        const char* url;
        bool matches;
    };
    for (auto [pattern, url, matches] : std::initializer_list<Case>{
             {"https://127.0.0.1/*", "https://127.0.0.1/", true},
             {"https://127.0.0.1/*", "https://127.0.0.1/a/b?c=d#e", true},
             {"https://127.0.0.1/*", "https://127.0.0.1", true},
             {"https://127.0.0.1/*", "https://127.0.0.1:443/x", true},
             {"https://127.0.0.1/*", "HTTPS://127.0.0.1/x", true},
             {"https://127.0.0.1/*", "https://127.0.0.1:8443/", false},
             {"https://127.0.0.1/*", "http://127.0.0.1/", false},
             {"https://127.0.0.1/*", "https://127.0.0.2/", false},
             {"https://127.0.0.1/*", "https://127.0.0.1.evil.test/", false},
             {"https://127.0.0.1/*", "https://user@127.0.0.1/", true},
             {"https://127.0.0.1:443/*", "https://127.0.0.1/", true},
             {"http://127.0.0.1:8080/*", "http://127.0.0.1:8080/page", true},
             {"http://127.0.0.1:8080/*", "http://127.0.0.1:8080", true},
             {"http://127.0.0.1:8080/*", "http://127.0.0.1/", false},
             {"http://127.0.0.1:8080/*", "http://127.0.0.1:8081/", false},
             {"http://127.0.0.1:80/*", "http://127.0.0.1/", true},
             {"http://127.0.0.1:*/*", "http://127.0.0.1:9/", true},
             {"http://127.0.0.1:*/*", "http://127.0.0.1/", true},
             {"http://localhost/*", "http://LOCALHOST/x", true},
             {"http://Localhost/*", "http://localhost/x", true},
             {"http://*.localhost/*", "http://a.b.localhost/", true},
             {"http://*.localhost/*", "http://localhost/", false},
             {"*://localhost/*", "kiln://localhost/index.html", true},
             {"http://[\\:\\:1]:8080/*", "http://[::1]:8080/x", true},
             {"http://[\\:\\:1]:8080/*", "http://[0:0:0:0:0:0:0:1]:8080/x", true},
             {"http://[0\\:0\\:0\\:0\\:0\\:0\\:0\\:1]/*", "http://[::1]/", true},
             {"http://[\\:\\:1]:8080/*", "http://[::2]:8080/x", false},
             {"http://[\\:\\:1]:8080/*", "http://[::1]/x", false},
             {"https://[FE80\\:\\:A]/*", "https://[fe80::a]/", true},
             {"http://localhost/app/*", "http://localhost/app/x", true},
             {"http://localhost/app/*", "http://localhost/other", false},
             {"http://localhost/exact", "http://localhost/exact", true},
             {"http://localhost/exact", "http://localhost/exact/more", false},
             {"http://localhost", "http://localhost/", true},
             {"http://localhost", "http://localhost/x", false},
             {"http://localhost/a\\*b", "http://localhost/a*b", true},
             {"http://localhost/a\\*b", "http://localhost/axxb", false},
             {"http://localhost/a%20b", "http://localhost/a%20b", true},
             {"https://127.0.0.1/*", "not a url", false},
             {"https://127.0.0.1/*", "null", false},
             {"https://127.0.0.1/*", "", false},
         })
        EXPECT_EQ(UrlPattern::parse(pattern).value().matches(std::string_view(url)), matches)
            << pattern << " / " << url;
}

TEST(AclUrlPattern, ParserRejectsWhatItCannotReadLiterally) {
    struct Case {
        const char* pattern;
        const char* reason;
    };
    for (auto [pattern, reason] : std::initializer_list<Case>{
             {"127.0.0.1/*", "missing \"://\" after the scheme"},
             {"https:/127.0.0.1/*", "missing \"://\" after the scheme"},
             {"://127.0.0.1/*", "missing scheme"},
             {"ht tp://h/*", "invalid scheme"},
             {"https:///*", "missing host"},
             {"https://:8080/*", "missing host"},
             {"http://[::1]/*", "unsupported ':' in the host"},
             {"http://[\\:\\:1/*", "unclosed '[' in the host"},
             {"http://[\\:\\:1]x/*", "unexpected text after the host"},
             {"http://[\\:\\:g]/*", "invalid IPv6 address in the host"},
             {"http://[127.0.0.1]/*", "invalid IPv6 address in the host"},
             {"http://h:/*", "empty port"},
             {"http://h:8x/*", "invalid port"},
             {"http://h:65536/*", "port out of range"},
             {"http://h:80:80/*", "invalid port"},
             {"http://u@h/*", "user names are not supported"},
             {"http://h?/*", "unsupported '?' in the host"},
             {"http://(h)/*", "unsupported '(' in the host"},
             {"http://h/{a}", "unsupported '{' in the path"},
             {"http://h/:id", "unsupported ':' in the path"},
             {"http://h/*?q", "unsupported '?' in the path"},
             {"http://h/a#b", "unsupported '#' in the path"},
             {"http://h/\\", "ends in a lone backslash"},
         }) {
        auto parsed = UrlPattern::parse(pattern);
        ASSERT_FALSE(parsed.ok()) << pattern;
        EXPECT_EQ(parsed.error(), "Invalid URL pattern \"" + std::string(pattern) + "\": " + reason);
    }
}

TEST(AclUrlPattern, PartsAreCanonical) {
    auto pattern = UrlPattern::parse("HTTPS://[\\:\\:1]:443/A").value();
    EXPECT_EQ(pattern.scheme(), Wildcard::literal("https"));
    EXPECT_EQ(pattern.host(), Wildcard::literal("[::1]"));
    EXPECT_EQ(pattern.port(), Wildcard::literal(""));
    EXPECT_EQ(pattern.path(), Wildcard::literal("/A"));

    auto parts = canonical_url("http://[0:0::1]:8080").value();
    EXPECT_EQ(parts.scheme, "http");
    EXPECT_EQ(parts.host, "[::1]");
    EXPECT_EQ(parts.port, "8080");
    EXPECT_EQ(parts.path, "/");
    EXPECT_EQ(canonical_url("http://h/a%2Fb/../c").value().path, "/c");
    EXPECT_EQ(canonical_url("http://h/a%2Fb").value().path, "/a%2Fb");
}
