// The per-call decision: label, page address and command against the capabilities.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/acl/acl.h"
#include "framework/context/context.h"

using namespace vorn::kiln;

namespace {

std::shared_ptr<const Manifests> manifests() {
    static const auto shared = generate_context().value().manifests;
    return shared;
}

std::shared_ptr<Acl> embedded_acl() { return generate_context().value().make_acl(); }

Capability remote(std::string id, std::vector<std::string> urls, std::vector<std::string> permissions) {
    return Capability{std::move(id), "", false, {"vorn", "vorn-*"}, std::move(urls), std::move(permissions)};
}

}

TEST(AclEngine, EmbeddedCapabilityCoversOwnPagesInVornViews) {
    auto acl = embedded_acl();
    struct Case {
        const char* label;
        const char* url;
        const char* command;
        bool allowed;
    };
    for (auto [label, url, command, allowed] : std::initializer_list<Case>{
             {"vorn", "kiln://localhost/index.html", "set_zoom", true},
             {"vorn", "kiln://localhost", "plugin:window|set_fullscreen", true},
             {"vorn-3", "kiln://localhost/", "plugin:notification|notify", true},
             {"vorn-popup-7", "kiln://localhost/", "plugin:path|join", true},
             {"other", "kiln://localhost/index.html", "set_zoom", false},
             {"vornish", "kiln://localhost/index.html", "set_zoom", false},
             {"vorn", "kiln://localhost/index.html", "plugin:window|set_title", false},
             {"vorn", "kiln://localhost/index.html", "plugin:event|listen", false},
             {"vorn", "kiln://localhost/index.html", "no_such_command", false},
             {"vorn", "kiln://elsewhere/index.html", "set_zoom", false},
             {"vorn", "https://127.0.0.1/", "set_zoom", false},
             {"vorn", "null", "set_zoom", false},
         }) {
        auto decision = acl->check(label, url, command);
        EXPECT_EQ(decision.ok(), allowed) << label << " " << url << " " << command;
        if (!allowed) {
            EXPECT_EQ(decision.error(), "Command " + std::string(command) + " not allowed by ACL");
        }
    }
}

TEST(AclEngine, RemoteCapabilityAddedAtRunTimeCoversOnlyItsOrigins) {
    auto acl = embedded_acl();
    EXPECT_FALSE(acl->allows("vorn", "https://127.0.0.1/app", "download_file"));
    auto added = acl->add(remote("vorn-configured-origins", {"https://127.0.0.1/*", "http://[\\:\\:1]:8080/*"},
                                 {"allow-download-file", "core:path:default"}));
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_TRUE(acl->allows("vorn", "https://127.0.0.1/app", "download_file"));
    EXPECT_TRUE(acl->allows("vorn-popup-1", "https://127.0.0.1:443/", "plugin:path|join"));
    EXPECT_TRUE(acl->allows("vorn-2", "http://[::1]:8080/x", "download_file"));
    EXPECT_FALSE(acl->allows("vorn", "https://127.0.0.1:8443/", "download_file"));
    EXPECT_FALSE(acl->allows("vorn", "http://127.0.0.1/", "download_file"));
    EXPECT_FALSE(acl->allows("helper", "https://127.0.0.1/", "download_file"));
    EXPECT_FALSE(acl->allows("vorn", "https://127.0.0.1/", "quit_app"));
    // A remote-only grant does not reach the application's own pages.
    Acl remote_only(manifests());
    ASSERT_TRUE(remote_only.add(remote("r", {"*://*/*"}, {"allow-download-file"})).ok());
    EXPECT_TRUE(remote_only.allows("vorn", "https://127.0.0.1/", "download_file"));
    EXPECT_FALSE(remote_only.allows("vorn", "kiln://localhost/", "download_file"));
    EXPECT_EQ(acl->identifiers(), (std::vector<std::string>{"vorn-capability", "vorn-configured-origins"}));
}

TEST(AclEngine, DenyInAnyCoveringCapabilityWins) {
    auto acl = std::make_shared<Acl>(manifests());
    ASSERT_TRUE(acl->add(remote("grant", {"http://127.0.0.1:*/*"}, {"allow-set-zoom", "allow-quit-app"})).ok());
    ASSERT_TRUE(acl->add(remote("block", {"http://127.0.0.1:9000/*"}, {"deny-set-zoom"})).ok());
    EXPECT_TRUE(acl->allows("vorn", "http://127.0.0.1:8000/", "set_zoom"));
    EXPECT_FALSE(acl->allows("vorn", "http://127.0.0.1:9000/", "set_zoom"));
    EXPECT_TRUE(acl->allows("vorn", "http://127.0.0.1:9000/", "quit_app"));
}

TEST(AclEngine, AddRefusesBadCapabilitiesAndKeepsTheRest) {
    auto acl = embedded_acl();
    struct Case {
        Capability capability;
        std::string error;
    };
    for (const auto& [capability, error] : std::vector<Case>{
             {remote("vorn-capability", {"https://127.0.0.1/*"}, {"allow-set-zoom"}),
              "Capability vorn-capability already exists"},
             {remote("x", {"https://127.0.0.1:port/*"}, {"allow-set-zoom"}),
              "Invalid URL pattern \"https://127.0.0.1:port/*\": invalid port"},
             {remote("y", {"https://127.0.0.1/*"}, {"allow-fly"}), "Permission allow-fly not found"},
         }) {
        auto added = acl->add(capability);
        ASSERT_FALSE(added.ok()) << capability.identifier;
        EXPECT_EQ(added.error(), error);
    }
    EXPECT_EQ(acl->identifiers(), std::vector<std::string>{"vorn-capability"});
    EXPECT_FALSE(acl->allows("vorn", "https://127.0.0.1/", "set_zoom"));
}

TEST(AclEngine, ChecksRunWhileCapabilitiesAreAdded) {
    auto acl = embedded_acl();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                if (!acl->allows("vorn", "kiln://localhost/", "set_zoom")) ++wrong;
                if (acl->allows("vorn", "kiln://localhost/", "plugin:window|set_title")) ++wrong;
                (void)acl->allows("vorn", "http://127.0.0.1:1/", "set_zoom");
            }
        });
    }
    for (int port = 1; port <= 200; ++port) {
        auto url = "http://127.0.0.1:" + std::to_string(port) + "/*";
        ASSERT_TRUE(acl->add(remote("origin-" + std::to_string(port), {url}, {"allow-set-zoom"})).ok());
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(acl->allows("vorn", "http://127.0.0.1:200/", "set_zoom"));
    EXPECT_EQ(acl->identifiers().size(), 201u);
}
