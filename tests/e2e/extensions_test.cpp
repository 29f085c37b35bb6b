// The built program with an extensions folder: the start page waits for the extensions, bad
// extensions are refused one by one and the others run.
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
    // Both lines would be written before the page is asked for, and stderr is a file: no wait.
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

// Each bad extension is refused with its reason, at one start, while the healthy one beside them
// runs: wrong types, a pipe or a link out of the folder instead of a file. A folder name that is
// not UTF-8 is the extension's id with U+FFFD in place of the bad byte.
TEST(Extensions, BadExtensionsAreSkippedAndTheOthersRun) {
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Mixed Extensions</title><p>m</p>");
    server.serve("/visit", "ok", "text/plain");
    server.serve("/named", "ok", "text/plain");
    TempFolder home;
    std::string folder = home.file("extensions");
    std::filesystem::create_directories(folder);
    std::filesystem::copy(fixtures() + "/notes-ext", folder + "/notes-ext", std::filesystem::copy_options::recursive);
    auto make = [&](const std::string& name, const std::string& script_fields, const std::string& extra = "") {
        std::filesystem::create_directories(folder + "/" + name);
        write_file(folder + "/" + name + "/manifest.json",
                   R"({"manifest_version": 3, "name": "Bad", "content_scripts": [{"matches": ["*://127.0.0.1/*"], "js": ["cs.js"])" +
                       script_fields + "}]" + extra + "}");
    };
    const std::pair<std::string, std::string> refused[] = {
        {"all-frames-text", "\"content_scripts[0].all_frames\" must be true or false"},
        {"all-frames-null", "\"content_scripts[0].all_frames\" must be true or false"},
        {"run-at-number", "\"content_scripts[0].run_at\" must be a string"},
        {"background-type", "\"background.type\" must be a string"},
        {"permissions-object", "\"permissions\" must be a list of strings"},
        {"script-pipe", "Cannot read cs.js: not a regular file"},
        {"script-link-out", "Cannot read cs.js: outside the extension"},
        {"manifest-link-out", "outside the extension"},
    };
    make("all-frames-text", R"(, "all_frames": "true")");
    make("all-frames-null", R"(, "all_frames": null)");
    make("run-at-number", R"(, "run_at": 1)");
    make("background-type", "", R"(, "background": {"service_worker": "bg.js", "type": 1})");
    make("permissions-object", "", R"(, "permissions": {"storage": true})");
    make("script-pipe", "");
    ASSERT_EQ(mkfifo((folder + "/script-pipe/cs.js").c_str(), 0600), 0);
    make("script-link-out", "");
    write_file(home.file("outside.js"), "document.title = 'escaped';");
    std::filesystem::create_symlink(home.file("outside.js"), folder + "/script-link-out/cs.js");
    std::filesystem::create_directories(folder + "/manifest-link-out");
    write_file(home.file("outside.json"), R"({"manifest_version": 3, "name": "Out"})");
    std::filesystem::create_symlink(home.file("outside.json"), folder + "/manifest-link-out/manifest.json");
    for (const auto& name : {"all-frames-text", "all-frames-null", "run-at-number", "background-type", "permissions-object"})
        write_file(folder + "/" + name + "/cs.js", "document.title = 'ran';");
    // Not UTF-8: the folder's id has U+FFFD where the byte was, in the engine as everywhere.
    std::string odd = folder + "/named\xff" "ext";
    std::filesystem::create_directories(odd);
    write_file(odd + "/manifest.json", R"({"manifest_version": 3, "name": "Named", "content_scripts":
        [{"matches": ["*://127.0.0.1/match/*"], "js": ["cs.js"]}]})");
    write_file(odd + "/cs.js", "fetch('/named?' + encodeURIComponent(chrome.runtime.id));");

    Program program(test_app(),
                    args_with_extensions(home, app_config_for(server.url("/match/page"), R"({"title": "Mixed Extensions"})"), folder),
                    home.path());
    EXPECT_TRUE(visit_reported(server, "n=1", 15s)) << program.stderr_text();
    auto named = [&] {
        for (const auto& request : server.requests())
            if (request.path == "/named") return request.query;
        return std::string();
    };
    auto deadline = Clock::now() + 10s;
    while (named().empty() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(named(), "named%EF%BF%BDext") << program.stderr_text();
    EXPECT_TRUE(program.running());
    std::string log = program.stderr_text();
    for (const auto& [name, reason] : refused)
        EXPECT_NE(log.find("[Vorn] Could not read the extension " + name + ": " + reason + "\n"), std::string::npos)
            << name << "\n" << log;
    EXPECT_EQ(log.find(kStillLoading), std::string::npos) << log;
    program.terminate();
}

}
}
