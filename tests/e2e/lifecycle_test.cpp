// The built program ending on the page's request and surviving the death of its web process.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

std::string test_app() { return std::getenv("VORN_TEST_APP"); }

int count_requests(const LoopbackServer& server, const std::string& path) {
    int count = 0;
    for (const auto& request : server.requests())
        if (request.path == path) ++count;
    return count;
}

TEST(Lifecycle, QuitFromThePageEndsWithStatusZeroAndSavesTheWindowState) {
    LoopbackServer server;
    server.serve("/", R"(<!doctype html><title>quitter</title><script>
        addEventListener('load', () => setTimeout(() =>
            window.__VORN_NATIVE__.core.invoke('quit_app', {}), 300));
        </script>)");
    TempFolder home;
    Program program(test_app(), test_app_args(home, app_config_for(server.url("/"), R"({"title": "Quitter"})")),
                    home.path());
    expect_quit_in_order(program, server.url("/"));
}

std::vector<int> wait_web_processes(const Program& program) {
    std::vector<int> web;
    wait_for([&] { return !(web = descendants_named(program.pid(), "WebKitWebProcess")).empty(); }, 10s);
    return web;
}

// A site whose page tells the server once its load event has fired (so a kill can land after the
// commit), never cached (so every reload reaches the server), whose first answer may come late.
struct SurvivorSite {
    explicit SurvivorSite(std::chrono::milliseconds first_delay = 0ms) {
        server.route("/", [this, first_delay](const Request&) {
            if (answered++ == 0) std::this_thread::sleep_for(first_delay);
            Response response;
            response.body = R"(<!doctype html><title>survivor</title><p>still here</p>
                <script>addEventListener('load', () => fetch('/loaded'));</script>)";
            response.headers = {{"Cache-Control", "no-store"}};
            return response;
        });
        server.serve("/loaded", "");
    }
    std::vector<std::string> args() const {
        return test_app_args(home, app_config_for(server.url("/"), R"({"title": "Survivor"})"));
    }
    std::map<std::string, std::string> env() const { return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}; }

    LoopbackServer server;
    std::atomic<int> answered{0};
    TempFolder home;
    SessionBus bus;
};

TEST(Lifecycle, DeadWebProcessIsReloadedTwiceAMinuteAndNoMore) {
    SurvivorSite site;
    auto& server = site.server;
    Program program(test_app(), site.args(), site.home.path(), site.env());
    ASSERT_TRUE(wait_for([&] { return count_requests(server, "/loaded") == 1; }, 15s)) << program.stderr_text();
    for (int kill_number = 1; kill_number <= 3; ++kill_number) {
        std::vector<int> web = wait_web_processes(program);
        ASSERT_FALSE(web.empty()) << "kill " << kill_number;
        for (int pid : web) ::kill(pid, SIGKILL);
        if (kill_number < 3) {
            EXPECT_TRUE(wait_for([&] { return count_requests(server, "/loaded") == 1 + kill_number; }, 10s))
                << "kill " << kill_number;
            continue;
        }
        // The program has reaped the dead process, then answered a second launch on its main
        // loop: a reload would have started a web process before that answer.
        ASSERT_TRUE(wait_for(
            [&] {
                return std::none_of(web.begin(), web.end(),
                                    [](int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); });
            },
            10s));
        Program second(test_app(), site.args(), site.home.path(), site.env());
        ASSERT_EQ(second.wait_exit(10s), std::optional<int>(0)) << second.stderr_text();
        EXPECT_TRUE(descendants_named(program.pid(), "WebKitWebProcess").empty());
        EXPECT_EQ(count_requests(server, "/"), 3);
    }
    EXPECT_TRUE(program.running());
}

TEST(Lifecycle, WebProcessKilledDuringTheFirstLoadIsRecovered) {
    // The first answer comes late, so the kill lands while nothing is committed.
    SurvivorSite site(2500ms);
    auto& server = site.server;
    Program program(test_app(), site.args(), site.home.path(), site.env());
    ASSERT_TRUE(wait_for([&] { return count_requests(server, "/") == 1; }, 15s)) << program.stderr_text();
    std::vector<int> web = wait_web_processes(program);
    ASSERT_FALSE(web.empty());
    for (int pid : web) ::kill(pid, SIGKILL);
    EXPECT_TRUE(wait_for([&] { return count_requests(server, "/loaded") == 1; }, 15s)) << program.stderr_text();
    EXPECT_EQ(count_requests(server, "/"), 2);
    EXPECT_TRUE(program.running());
}

}
}
