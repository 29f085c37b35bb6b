// The login item at start: written or removed only with the identity switch, which no
// configuration text can set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// The program under test is named by the environment variable VORN_TEST_APP, which the test run
// must set.
std::string test_app() { return std::getenv("VORN_TEST_APP"); }

// Polls every 50 ms until the path's existence matches `wanted`, so one helper waits both for a
// file to appear and for it to vanish; the do-while checks at least once, even with a zero
// timeout.
bool exists_within(const std::string& path, bool wanted, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (std::filesystem::exists(path) == wanted) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Three runs share one home folder, so each run sees the autostart entry the previous run left
// behind.
TEST(LoginItem, FollowsLaunchAtLoginOnlyWithTheIdentitySwitch) {
    TempFolder home;
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>login item</title>");
    const std::string entry = home.path() + "/.config/autostart/org.lystrand.vorn.desktop";
    auto on = test_app_args(home, app_config_for(server.url("/"), "{}", R"({"launch_at_login": true})"));
    {
        // launch_at_login is on, but the identity switch is absent. The program asks for its first
        // page only after the login item is settled, so a request to the server shows that the
        // decision has already been made.
        Program program(test_app(), on, home.path());
        // The login item is settled before the first page is asked for.
        ASSERT_TRUE(wait_for([&] { return !server.requests().empty(); }, 15s)) << program.stderr_text();
        EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config/autostart"));
    }
    // Only this switch separates the second run from the first; the configuration is the same.
    on.insert(on.begin(), "--use-config-identity");
    {
        Program program(test_app(), on, home.path());
        ASSERT_TRUE(exists_within(entry, true, 10s)) << program.stderr_text();
        std::string text = read_file(entry);
        // The entry must start the program by its canonical path (symlinks resolved), quoted, on a
        // line of its own.
        EXPECT_NE(text.find("Exec=\"" + std::filesystem::canonical(test_app()).string() + "\"\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("X-GNOME-Autostart-enabled=true\n"), std::string::npos) << text;
    }
    // launch_at_login is now off, with the switch given. The page address is not served by the
    // loopback server, since this run only checks that the entry is removed.
    auto off = test_app_args(home, app_config_for("http://127.0.0.1:9/", "{}", R"({"launch_at_login": false})"));
    off.insert(off.begin(), "--use-config-identity");
    {
        Program program(test_app(), off, home.path());
        EXPECT_TRUE(exists_within(entry, false, 10s)) << program.stderr_text();
        // Removing the entry writes nothing that mentions the login item to stderr.
        EXPECT_EQ(program.stderr_text().find("login item"), std::string::npos) << program.stderr_text();
    }
}

}
}
