// An extension that keeps 9 MiB in storage.local and saves a counter without pause does not
// hold the window: the main loop keeps answering a ping, every save is answered, and the file
// ends with the last one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/extensions/host.h"
#include "app/window/build_window.h"
#include "file_text.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string write_extension(const TempFolder& dir) {
    std::string root = dir.file("extensions");
    write_file(root + "/saver-ext/manifest.json", R"({"manifest_version": 3, "name": "Saver", "version": "1",
        "permissions": ["storage"], "background": {"service_worker": "bg.js"}})");
    write_file(root + "/saver-ext/bg.js", R"(
globalThis.flood = async (count) => {
  await chrome.storage.local.set({ big: 'b'.repeat(9 * 1024 * 1024) });
  globalThis.saved = 0;
  globalThis.started = true;
  for (let i = 1; i <= count; ++i) {
    await chrome.storage.local.set({ counter: i });
    globalThis.saved = i;
  }
};)");
    return root;
}

// Gaps between the firings of a 5 ms main-loop timer.
struct Ping {
    std::vector<double> gaps_ms;
    Clock::time_point last = Clock::now();
    guint source = 0;
    Ping() {
        source = g_timeout_add(
            5,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Ping*>(data);
                auto now = Clock::now();
                self->gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - self->last).count());
                self->last = now;
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~Ping() { g_source_remove(source); }
    double percentile(double p) {
        if (gaps_ms.empty()) return 0;
        auto sorted = gaps_ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
    }
};

TEST(ExtensionStorageLoad, ContinuousSavesLeaveTheMainLoopFree) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/page", "<!doctype html><title>Saver</title><p>p</p>");
    TempFolder dir;
    std::string folder = write_extension(dir);
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto built = open_extensions_window(app, server.url("/page"), folder);
        ASSERT_TRUE(built);
        WebKitWebView* background = nullptr;
        auto in_background = [&](const std::string& script) {
            auto views = extensions::host_state()->controller->page_views("saver-ext");
            background = views.empty() ? nullptr : views.front().get();
            return background ? eval_text(background, script) : std::string("<no background>");
        };
        ASSERT_TRUE(run_until([&] { return in_background("typeof globalThis.flood") == "\"function\""; }, 10s));

        // The loop's own pace with the extension idle, to compare against.
        double idle_median = 0;
        {
            Ping idle;
            ASSERT_TRUE(run_until([&] { return idle.gaps_ms.size() >= 100; }, 20s));
            idle_median = idle.percentile(0.5);
        }

        constexpr int kSaves = 300;
        eval_text(background, "globalThis.flood(" + std::to_string(kSaves) + "); 1");
        ASSERT_TRUE(run_until([&] { return eval_text(background, "globalThis.started === true") == "true"; }, 20s));
        Ping ping;
        auto started = Clock::now();
        ASSERT_TRUE(run_until([&] { return eval_text(background, "globalThis.saved") == std::to_string(kSaves); }, 60s));
        double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        double median = ping.percentile(0.5), p95 = ping.percentile(0.95), longest = ping.percentile(1.0);
        std::printf(
            "[figures] %d saves with 9 MiB stored in %.2f s; main-loop ping gaps: median %.1f ms"
            " (idle %.1f ms), 95th percentile %.1f ms, longest %.1f ms (%zu pings)\n",
            kSaves, seconds, median, idle_median, p95, longest, ping.gaps_ms.size());
        // Loose: a loop that writes the 9 MiB file itself for each save is held for most of the
        // flood (here a median gap of about 20 ms against 5 ms idle).
        EXPECT_LT(median, idle_median + 8.0);
        EXPECT_LT(p95, 50.0);
        EXPECT_LT(longest, 500.0);

        // Each save is answered once written: the file already ends with the last one.
        std::string path = *app.app_data_dir() + "/web-extensions/" + extensions::kControllerIdentifier +
                           "/saver-ext/local-storage.json";
        EXPECT_TRUE(read_file(path).ends_with("\"counter\":" + std::to_string(kSaves) + "}"));
    });
}

}
}
