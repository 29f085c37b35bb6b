// Start-up with many extensions that have background pages: for each count of extensions, the
// time from launching the program until the site's start page is asked for, and until the last
// background page has run (its script asks the server for a file). Each run starts the test
// program in a fresh home folder against a loopback server.
//
//   background-pages [--runs N] [--extensions N]
//
//   --extensions N   the larger count measured (default 40); 0 is always measured too
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "program.h"

namespace {

using namespace vorn::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Run {
    double page_ms = -1;         // until the start page is asked for
    double backgrounds_ms = -1;  // until every background page has run
};

void write_extensions(const std::string& folder, int count, const LoopbackServer& server) {
    for (int i = 0; i < count; ++i) {
        std::string dir = folder + "/bg-" + std::to_string(100 + i);
        std::filesystem::create_directories(dir);
        write_file(dir + "/manifest.json", R"({"manifest_version": 3, "name": "Background",
            "host_permissions": ["http://127.0.0.1/*"], "background": {"service_worker": "bg.js"}})");
        write_file(dir + "/bg.js", "fetch('" + server.url("/bg") + "');");
    }
    // With none, there is no host: the count 0 is the program without extensions.
    std::filesystem::create_directories(folder);
}

Run measure(int count) {
    // Times are taken as the server thread receives each request, not when this thread looks.
    std::mutex mutex;
    std::optional<Clock::time_point> page_at, last_background_at;
    int backgrounds = 0;
    LoopbackServer server;
    server.route("/start", [&](const Request&) {
        std::lock_guard lock(mutex);
        if (!page_at) page_at = Clock::now();
        return Response{200, "text/html; charset=utf-8", "<!doctype html><title>Start</title><p>s</p>", {}};
    });
    server.route("/bg", [&](const Request&) {
        std::lock_guard lock(mutex);
        if (++backgrounds == count) last_background_at = Clock::now();
        return Response{200, "text/plain", "ok", {}};
    });
    TempFolder home;
    std::string folder = home.file("extensions");
    write_extensions(folder, count, server);
    auto args = test_app_args(home, app_config_for(server.url("/start"), R"({"title": "Start"})"));
    args.insert(args.begin(), {"--extensions-dir", folder});
    auto started = Clock::now();
    Program program(BENCH_TEST_APP, args, home.path(), {{"VORN_WEBEXT_DIR", BENCH_WEBEXT_DIR}});
    auto done = [&] {
        std::lock_guard lock(mutex);
        return page_at && (count == 0 || last_background_at);
    };
    while (Clock::now() - started < 60s && !done()) std::this_thread::sleep_for(20ms);
    program.terminate();
    auto ms = [&](const std::optional<Clock::time_point>& at) {
        return at ? std::chrono::duration<double, std::milli>(*at - started).count() : -1.0;
    };
    std::lock_guard lock(mutex);
    return Run{ms(page_at), count == 0 ? 0.0 : ms(last_background_at)};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}

int main(int argc, char** argv) {
    int runs = 3, extensions = 40;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--extensions") extensions = std::max(0, std::atoi(argv[i + 1]));
    }
    std::printf("%-12s %28s %34s\n", "extensions", "start page asked for (ms)", "last background page ran (ms)");
    for (int count : {0, extensions}) {
        std::vector<double> pages, backgrounds;
        for (int r = 0; r < runs; ++r) {
            Run run = measure(count);
            pages.push_back(run.page_ms);
            backgrounds.push_back(run.backgrounds_ms);
        }
        if (count == 0) std::printf("%-12d %28.0f %34s\n", count, median(pages), "-");
        else std::printf("%-12d %28.0f %34.0f\n", count, median(pages), median(backgrounds));
    }
    std::printf("(medians of %d runs; -1: not within 60 s)\n", runs);
    return 0;
}
