// The built program ending on the page's request and surviving the death of its web process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

TEST(Lifecycle, DeadWebProcessIsReloadedTwiceAMinuteAndNoMore) {
    LoopbackServer server;
    // Not cached, so that every reload reaches the server.
    server.route("/", [](const Request&) {
        Response response;
        response.body = "<!doctype html><title>survivor</title><p>still here</p>";
        response.headers = {{"Cache-Control", "no-store"}};
        return response;
    });
    TempFolder home;
    Program program(test_app(), test_app_args(home, app_config_for(server.url("/"), R"({"title": "Survivor"})")),
                    home.path());
    ASSERT_TRUE(wait_for([&] { return count_requests(server, "/") == 1; }, 15s)) << program.stderr_text();
    for (int kill_number = 1; kill_number <= 3; ++kill_number) {
        std::vector<int> web;
        ASSERT_TRUE(wait_for([&] { return !(web = descendants_named(program.pid(), "WebKitWebProcess")).empty(); }, 10s))
            << "kill " << kill_number;
        for (int pid : web) ::kill(pid, SIGKILL);
        int expected = 1 + std::min(kill_number, 2);
        EXPECT_TRUE(wait_for([&] { return count_requests(server, "/") >= expected; }, 10s)) << "kill " << kill_number;
        if (kill_number < 3) continue;
        std::this_thread::sleep_for(2s);
        EXPECT_EQ(count_requests(server, "/"), 3);
    }
    EXPECT_TRUE(program.running());
}

}
}
