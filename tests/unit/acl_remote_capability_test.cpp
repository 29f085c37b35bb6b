// The grant for the configured web origins, built from the window entries.
#include <gtest/gtest.h>

#include "app/startup/remote_capability.h"
#include "framework/context/context.h"

using vorn::startup::OriginEntry;

TEST(RemoteCapability, PatternTable) {
    struct Case {
        const char* url;
        const char* pattern;
    };
    for (auto [url, pattern] : std::initializer_list<Case>{
             {"https://127.0.0.1/", "https://127.0.0.1/*"},
             {"https://127.0.0.1", "https://127.0.0.1/*"},
             {"https://127.0.0.1:443/a/b?c#d", "https://127.0.0.1/*"},
             {"https://127.0.0.1:8443/", "https://127.0.0.1:8443/*"},
             {"http://127.0.0.1:80/", "http://127.0.0.1/*"},
             {"http://127.0.0.1:443/", "http://127.0.0.1:443/*"},
             {"https://127.0.0.1:80/", "https://127.0.0.1:80/*"},
             {"http://localhost:8080/x", "http://localhost:8080/*"},
             {"HTTPS://localhost/", "https://localhost/*"},
             {"http://[::1]:8080/", "http://[\\:\\:1]:8080/*"},
             {"https://[::1]/", "https://[\\:\\:1]/*"},
             {"https://user:secret@127.0.0.1/", "https://127.0.0.1/*"},
         }) {
        auto built = vorn::startup::remote_origin_pattern(url);
        ASSERT_TRUE(built.ok()) << url << ": " << built.error();
        EXPECT_EQ(*built, pattern) << url;
    }
}

TEST(RemoteCapability, ErrorTable) {
    const std::string no_host = "Remote IPC requires a hostname";
    const std::string not_literal = "Remote IPC requires a literal HTTP or HTTPS origin";
    struct Case {
        const char* url;
        std::string error;
    };
    for (const auto& [url, error] : std::vector<Case>{
             {"not a url", "URI is not absolute, and no base URI was provided"},
             {"", "URI is not absolute, and no base URI was provided"},
             {"https:///path", no_host},
             {"file:///tmp/x", no_host},
             {"mailto:someone", no_host},
             {"ftp:///x", no_host},  // the host check comes first
             {"ftp://127.0.0.1/", not_literal},
             {"ws://127.0.0.1/", not_literal},
             {"https://a*b/", not_literal},
             {"https://a%3Fb/", not_literal},
             {"https://a(b/", not_literal},
             {"https://a%7Bb%7D/", not_literal},
             {"https://a%5Cb/", not_literal},
             {"https://a%2Fb/", not_literal},
             {"https://a%40b/", not_literal},
         }) {
        auto built = vorn::startup::remote_origin_pattern(url);
        ASSERT_FALSE(built.ok()) << url << " gave " << *built;
        EXPECT_EQ(built.error(), error) << url;
    }
}

TEST(RemoteCapability, OneOrderedPatternPerWebOrigin) {
    auto patterns = vorn::startup::remote_origin_patterns({
        {"https://127.0.0.1/", "web"},
        {"kiln://localhost/index.html", "local"},
        {"https://127.0.0.1/other/path", "web"},
        {"http://127.0.0.1:8080/", "web"},
        {"https://127.0.0.1:443/", "web"},
        {"ftp://ignored.because.local/", "local"},
        {"http://127.0.0.1:8080/again", "web"},
    });
    ASSERT_TRUE(patterns.ok()) << patterns.error();
    EXPECT_EQ(*patterns, (std::vector<std::string>{"https://127.0.0.1/*", "http://127.0.0.1:8080/*"}));

    auto bad_second = vorn::startup::remote_origin_patterns(
        {{"https://127.0.0.1/", "web"}, {"ftp://127.0.0.1/", "web"}});
    ASSERT_FALSE(bad_second.ok());
    EXPECT_EQ(bad_second.error(), "Remote IPC requires a literal HTTP or HTTPS origin");
    EXPECT_FALSE(vorn::startup::remote_origin_patterns({{"x", "WEB"}, {"https://h/", "local"}}).value().size());
}

TEST(RemoteCapability, NoWebEntryAddsNothing) {
    auto built = vorn::startup::build_remote_capability({{"kiln://localhost/index.html", "local"}});
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_FALSE(built->has_value());
}

TEST(RemoteCapability, CopiesTheEmbeddedCapabilityForRemotePagesOnly) {
    auto built = vorn::startup::build_remote_capability({{"https://127.0.0.1/", "web"}, {"http://[::1]:8080/", "web"}});
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_TRUE(built->has_value());
    const auto& capability = **built;
    EXPECT_EQ(capability.identifier, "vorn-configured-origins");
    EXPECT_EQ(capability.description, "Capability for the vorn app.");
    EXPECT_FALSE(capability.local);
    EXPECT_EQ(capability.webviews, (std::vector<std::string>{"vorn", "vorn-*"}));
    EXPECT_EQ(capability.remote_urls, (std::vector<std::string>{"https://127.0.0.1/*", "http://[\\:\\:1]:8080/*"}));
    EXPECT_EQ(capability.permissions.size(), 32u);

    auto acl = vorn::kiln::generate_context().value().make_acl();
    ASSERT_TRUE(acl->add(capability).ok());
    EXPECT_TRUE(acl->allows("vorn", "https://127.0.0.1/page", "download_file"));
    EXPECT_TRUE(acl->allows("vorn-popup-2", "http://[::1]:8080/", "plugin:notification|show"));
    EXPECT_FALSE(acl->allows("vorn", "https://127.0.0.2/", "download_file"));
    EXPECT_FALSE(acl->allows("vorn", "https://127.0.0.1/", "plugin:window|set_title"));
    // Set up twice, the framework refuses the second grant.
    EXPECT_FALSE(acl->add(capability).ok());
}

TEST(RemoteCapability, UnreadableCapabilityTextFailsWithTheReadersMessage) {
    auto built = vorn::startup::build_remote_capability({{"https://127.0.0.1/", "web"}},
                                                        std::string_view("{\"identifier\": 1}"));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "invalid type: integer `1`, expected a string at line 1 column 16");
}
