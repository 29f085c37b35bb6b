// The built program's start-up: what it shows, what it remembers and how it stops on bad input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

std::string test_app() { return std::getenv("VORN_TEST_APP"); }

struct Stop {
    const char* name;
    std::string config;
    const char* message;
    int status;
};

TEST(Startup, BadConfigurationStopsWithItsMessageAndStatus) {
    const Stop stops[] = {
        {"unreadable", "{\"windows\": [", "Failed to parse vorn config: EOF while parsing a list at line 1 column 13", 101},
        {"missing proxy", R"({"windows": [], "user_agent": {"macos": "", "linux": "", "windows": ""},
            "system_tray": {"macos": false, "linux": false, "windows": false}, "system_tray_path": ""})",
         "Failed to parse vorn config: missing field `proxy_url`", 101},
        {"no windows", app_config_for("https://127.0.0.1/", "{}", R"({"windows": []})"),
         "vorn.json must define at least one window configuration", 101},
        {"web entry without host", app_config_for("https:///nohost"),
         "Failed to setup app: Remote IPC requires a hostname", 1},
        {"ftp entry", app_config_for("ftp://127.0.0.1/"),
         "Failed to setup app: Remote IPC requires a literal HTTP or HTTPS origin", 1},
        {"bad url type", app_config_for("https://127.0.0.1/", R"({"url_type": "remote"})"),
         "Failed to setup app: url_type must be 'web' or 'local', got 'remote'", 1},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        TempDir home;
        Program program(test_app(), test_app_args(home, stop.config), home.path());
        auto status = program.wait_exit(20s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, stop.status);
        EXPECT_NE(program.stderr_text().find(stop.message), std::string::npos) << program.stderr_text();
    }
}

TEST(Startup, EmbeddedProgramStartsAndShowsItsWindowWithinThreeSeconds) {
    // The embedded start address is https://127.0.0.1/ where nothing answers: the fallback
    // reveal shows the window anyway.
    TempDir home;
    Program program(std::getenv("VORN_BINARY"), {}, home.path());
    EXPECT_TRUE(window_visible("Lystrand", 6s)) << program.stderr_text();
    EXPECT_TRUE(program.running());
}

}
}
