// The built program with an extensions folder: the start page waits for the extensions, or
// opens after 3 seconds with the "still loading" line when one of them hangs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string test_app() { return std::getenv("VORN_TEST_APP"); }
std::string fixtures() { return std::string(std::getenv("VORN_SOURCE_DIR")) + "/tests/fixtures/extensions"; }

std::optional<Clock::time_point> served_at(const LoopbackServer& server, const std::string& path,
                                           std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    do {
        for (const auto& request : server.requests())
            if (request.path == path) return Clock::now();
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return std::nullopt;
}

std::vector<std::string> args_with_extensions(const TempFolder& home, const std::string& config, const std::string& folder) {
    auto args = test_app_args(home, config);
    args.insert(args.begin(), {"--extensions-dir", folder});
    return args;
}

const char* kStillLoading = "[Vorn] Extensions are still loading; opening the page without them";

TEST(Extensions, StartPageOpensOnceTheExtensionsHaveLoaded) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Extension Start</title><p>m</p>");
    TempFolder home;
    Program program(test_app(),
                    args_with_extensions(home, app_config_for(server.url("/match/page"), R"({"title": "Extension Start"})"), fixtures()),
                    home.path());
    ASSERT_TRUE(served_at(server, "/match/page", 10s).has_value()) << program.stderr_text();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(program.stderr_text().find(kStillLoading), std::string::npos) << program.stderr_text();
    EXPECT_NE(program.stderr_text().find("[Vorn] Could not read the extension broken-ext"), std::string::npos);
    EXPECT_TRUE(program.running());
}

bool visit_reported(const LoopbackServer& server, const std::string& query, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    do {
        for (const auto& request : server.requests())
            if (request.path == "/visit" && request.query == query) return true;
        std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return false;
}

TEST(Extensions, StorageSurvivesARestart) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Counted</title><p>m</p>");
    server.serve("/visit", "ok", "text/plain");
    TempFolder home;
    auto args = args_with_extensions(home, app_config_for(server.url("/match/page"), R"({"title": "Counted"})"), fixtures());
    for (const char* count : {"n=1", "n=2"}) {
        SCOPED_TRACE(count);
        Program program(test_app(), args, home.path());
        EXPECT_TRUE(visit_reported(server, count, 15s)) << program.stderr_text();
        program.terminate();
    }
}

TEST(Extensions, StartPageOpensAfterThreeSecondsWhenAnExtensionHangs) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Slow Extensions</title><p>m</p>");
    TempFolder home;
    // An extension whose content script is a pipe nobody writes to: reading it never ends.
    std::string folder = home.file("extensions");
    std::filesystem::create_directories(folder + "/stuck-ext");
    write_file(folder + "/stuck-ext/manifest.json",
               R"({"manifest_version": 3, "name": "Stuck", "content_scripts": [{"matches": ["<all_urls>"], "js": ["cs.js"]}]})");
    ASSERT_EQ(mkfifo((folder + "/stuck-ext/cs.js").c_str(), 0600), 0);

    auto started = Clock::now();
    Program program(test_app(),
                    args_with_extensions(home, app_config_for(server.url("/match/page"), R"({"title": "Slow Extensions"})"), folder),
                    home.path());
    auto opened = served_at(server, "/match/page", 15s);
    ASSERT_TRUE(opened.has_value()) << program.stderr_text();
    EXPECT_GT(*opened - started, 2900ms);
    EXPECT_NE(program.stderr_text().find(kStillLoading), std::string::npos) << program.stderr_text();
    program.terminate();
}

}
}
