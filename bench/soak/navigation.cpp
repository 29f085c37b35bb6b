// Memory over a long run of page loads: the site's page navigates to its next page, again and
// again (each a small page of 300 paragraphs), and the PSS of the UI process and of the web
// processes is sampled as the pages go by. A program that keeps something of every document
// grows with the page count; one that does not levels off.
//
//   navigation [--pages N] [--every K] [--costs] [--gestures]
//
// Programs: the minimal window (one web view, nothing else) and ours as built.
//   --costs     also ours without its web process extension
//   --gestures  also the minimal window with back-forward swipes on, as ours has them (the engine
//               keeps a snapshot of each page left for the swipe back)
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "loopback_server.h"
#include "process_tree.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn::bench;
using std::chrono::milliseconds;

struct Sample {
    int page = 0;
    double ui_mib = 0;
    double web_mib = 0;
};

// Serves /page?n=K: 300 paragraphs, then on to page K + 1 until the last one.
class Pages {
public:
    explicit Pages(int last) : last_(last) {
        server_.route("/page", [this](const vorn::test::Request& request) { return page(request); });
    }
    std::string first_url() const { return server_.url("/page?n=0"); }
    int served() const { return served_; }
    void reset() { served_ = 0; }

private:
    vorn::test::Response page(const vorn::test::Request& request) {
        int n = request.query.starts_with("n=") ? std::atoi(request.query.c_str() + 2) : 0;
        served_ = std::max(served_.load(), n + 1);
        std::string body = "<!doctype html><title>Page " + std::to_string(n) + "</title><main>";
        for (int i = 0; i < 300; ++i)
            body += "<p id=p" + std::to_string(i) + ">Paragraph " + std::to_string(i) + " of page " +
                    std::to_string(n) + ": the quick brown fox jumps over the lazy dog, again and again.</p>";
        body += "</main>";
        if (n < last_)
            body += "<script>addEventListener('load', () => setTimeout(() => { location.href = '/page?n=" +
                    std::to_string(n + 1) + "'; }, 20));</script>";
        return {200, "text/html; charset=utf-8", body, {}};
    }

    int last_;
    std::atomic<int> served_{0};
    vorn::test::LoopbackServer server_;
};

Sample sample(pid_t root, int page) {
    Sample out{page};
    for (const auto& process : sample_tree(root)) {
        if (process.pid == root) out.ui_mib += process.pss_kib / 1024.0;
        else if (process.name.starts_with("WebKitWebProc")) out.web_mib += process.pss_kib / 1024.0;
    }
    return out;
}

std::vector<Sample> soak(Pages& pages, const Variant& variant, int last, int every) {
    pages.reset();
    auto folder = make_run_folder();
    pid_t pid = launch(variant.command(pages.first_url(), folder), environment_for(folder, variant.env),
                       folder / "output.txt");
    std::vector<Sample> samples;
    if (pid < 0) return samples;
    int next = 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    while (next <= last + 1 && std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended early\n", variant.name.c_str());
            return samples;
        }
        if (pages.served() >= next) {
            samples.push_back(sample(pid, pages.served() - 1));
            next = next == 1 ? every : next + every;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    // Settled: the last page has been shown for a while.
    std::this_thread::sleep_for(milliseconds(3000));
    samples.push_back(sample(pid, pages.served() - 1));
    stop(pid, sample_tree(pid));
    std::error_code error;
    fs::remove_all(folder, error);
    return samples;
}

// MiB per page between the first sample at or after `from` and the last one.
double slope(const std::vector<Sample>& samples, int from, double Sample::*field) {
    const Sample* start = nullptr;
    for (const auto& s : samples)
        if (!start && s.page >= from) start = &s;
    if (!start || samples.back().page <= start->page) return 0;
    return (samples.back().*field - start->*field) / (samples.back().page - start->page);
}

Variant ours(std::string name, std::string webext_dir) {
    return {std::move(name),
            [](const std::string& url, const fs::path& folder) {
                auto config = (folder / "vorn.json").string();
                vorn::test::write_file(config, vorn::test::app_config_for(url));
                return std::vector<std::string>{BENCH_TEST_APP, config};
            },
            {{"VORN_WEBEXT_DIR", std::move(webext_dir)}}};
}

}

int main(int argc, char** argv) {
    int last = 400, every = 50;
    bool costs = false, gestures = false;
    for (int index = 1; index < argc; ++index) {
        std::string arg = argv[index];
        if (arg == "--pages" && index + 1 < argc) last = std::max(1, std::atoi(argv[++index]));
        else if (arg == "--every" && index + 1 < argc) every = std::max(1, std::atoi(argv[++index]));
        else if (arg == "--costs") costs = true;
        else if (arg == "--gestures") gestures = true;
        else {
            std::fprintf(stderr, "usage: %s [--pages N] [--every K] [--costs] [--gestures]\n", argv[0]);
            return 2;
        }
    }
    std::vector<Variant> variants{minimal_window("minimal window", BENCH_MINIMAL_WINDOW, {}),
                                  ours("ours (as built)", BENCH_WEBEXT_DIR)};
    if (gestures) variants.push_back(minimal_window("minimal window, swipes on", BENCH_MINIMAL_WINDOW, {"--gestures"}));
    if (costs) {
        fs::create_directories(BENCH_EMPTY_WEBEXT_DIR);
        variants.push_back(ours("ours, no web extension", BENCH_EMPTY_WEBEXT_DIR));
    }

    Pages pages(last);
    std::printf("%d page loads of 300 paragraphs each, from 127.0.0.1; PSS in MiB.\n", last);
    for (const auto& variant : variants) {
        auto samples = soak(pages, variant, last, every);
        std::printf("\n%s\n%8s %10s %10s\n", variant.name.c_str(), "page", "UI", "web");
        for (const auto& s : samples) std::printf("%8d %10.1f %10.1f\n", s.page, s.ui_mib, s.web_mib);
        if (samples.size() < 2) continue;
        std::printf("growth from page %d on: UI %+.3f MiB/page, web %+.3f MiB/page\n", every,
                    slope(samples, every, &Sample::ui_mib), slope(samples, every, &Sample::web_mib));
    }
}
