// Start-up cost of the program against a minimal web view window on the same loopback page.
//
//   startup [--runs N] [--policies] [--costs] [--frames]
//
// Each run starts one program in a fresh home folder and measures: launch until the page is
// first asked for, launch until the page's load event reaches the server, the PSS of the whole
// process tree (the program and the engine's web and network processes) about one second after
// the load, and the CPU time that tree used by then. Programs alternate run by run.
// The yardsticks are a minimal window compositing the way the program does on this machine (never
// without a GPU, always with one) and the same window with compositing mode off altogether (the
// fastest a bare window starts without a GPU). The program is run with VORN_TRACE_FILE, so it also notes when
// it reached each of its own start-up steps (monotonic clock, the bench's clock too).
// PSS and USS both fall when other programs on the machine map the same libraries, so only
// figures from one invocation compare; the alternation spreads that noise evenly.
//   --policies  also the minimal window with default settings and our program with each hardware
//               acceleration policy forced
//   --costs     also our program without its web process extension, and with the engine's
//               compositing mode kept where the program would turn it off (no GPU)
//   --frames    the page holds 50 same-origin frames; the target is then on the page's own load
//               time (first request to load event)
#include <glib/gstdio.h>
#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "beacon_server.h"
#include "launch.h"
#include "process_tree.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn::bench;
using std::chrono::milliseconds;

struct Figures {
    double first_request = 0;  // seconds from launch
    double loaded = 0;         // seconds from launch
    double page = 0;           // seconds from the first request to the load event
    double pss_mib = 0;
    double private_mib = 0;
    double cpu_seconds = 0;
    // By process kind (ui, web, network, other).
    std::map<std::string, double> pss_by_kind, cpu_by_kind;
    // The program's own start-up steps, seconds from launch.
    std::map<std::string, double> steps;
};

const char* const kKinds[] = {"ui", "web", "network", "other"};

std::string kind_of(const ProcessSample& process, pid_t root) {
    if (process.pid == root) return "ui";
    if (process.name.starts_with("WebKitWebProc")) return "web";
    if (process.name.starts_with("WebKitNetwork")) return "network";
    return "other";
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string tail_of(const fs::path& file) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Lines "step nanoseconds" on the monotonic clock, the first of each step counting.
std::map<std::string, double> read_steps(const fs::path& file, Clock::time_point started) {
    std::map<std::string, double> steps;
    std::ifstream in(file);
    std::string step;
    long long nanoseconds = 0;
    while (in >> step >> nanoseconds) {
        Clock::time_point at{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds))};
        steps.emplace(step, seconds_between(started, at));
    }
    return steps;
}

std::optional<Figures> measure(BeaconServer& server, const Variant& variant, int run, bool frames) {
    auto folder = make_run_folder();
    auto url = server.page_url(run, frames);
    auto env = variant.env;
    env["VORN_TRACE_FILE"] = (folder / "trace.txt").string();
    auto started = Clock::now();
    pid_t pid = launch(variant.command(url, folder), environment_for(folder, env), folder / "output.txt");
    if (pid < 0) return std::nullopt;
    bool exited = false;
    bool loaded = server.wait_loaded(run, milliseconds(30000), [&] {
        exited = exited || waitpid(pid, nullptr, WNOHANG) == pid;
        return !exited;
    });
    std::optional<Figures> figures;
    std::vector<ProcessSample> tree;
    if (loaded && !exited) {
        auto times = server.times(run);
        std::this_thread::sleep_for(milliseconds(1000));
        tree = sample_tree(pid);
        Figures f;
        f.first_request = seconds_between(started, times.first_request.value_or(*times.loaded));
        f.loaded = seconds_between(started, *times.loaded);
        f.page = seconds_between(times.first_request.value_or(*times.loaded), *times.loaded);
        f.steps = read_steps(folder / "trace.txt", started);
        for (const auto& process : tree) {
            auto kind = kind_of(process, pid);
            f.pss_mib += process.pss_kib / 1024.0;
            f.private_mib += process.private_kib / 1024.0;
            f.cpu_seconds += process.cpu_seconds;
            f.pss_by_kind[kind] += process.pss_kib / 1024.0;
            f.cpu_by_kind[kind] += process.cpu_seconds;
        }
        figures = f;
    } else {
        std::fprintf(stderr, "run %d of %s: %s\n%s\n", run, variant.name.c_str(),
                     exited ? "the program ended before the page loaded" : "the page did not load in 30 s",
                     tail_of(folder / "output.txt").c_str());
    }
    if (!exited) stop(pid, tree);
    std::error_code error;
    fs::remove_all(folder, error);
    return figures;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double median_by_kind(const std::vector<Figures>& runs, std::map<std::string, double> Figures::*member,
                      const std::string& kind) {
    std::vector<double> values;
    for (const auto& run : runs) {
        auto found = (run.*member).find(kind);
        values.push_back(found == (run.*member).end() ? 0 : found->second);
    }
    return median(values);
}

Figures median_of(const std::vector<Figures>& runs) {
    auto pick = [&](double Figures::*member) {
        std::vector<double> values;
        for (const auto& run : runs) values.push_back(run.*member);
        return median(values);
    };
    Figures m{pick(&Figures::first_request),
              pick(&Figures::loaded),
              pick(&Figures::page),
              pick(&Figures::pss_mib),
              pick(&Figures::private_mib),
              pick(&Figures::cpu_seconds),
              {},
              {},
              {}};
    for (auto kind : kKinds) {
        m.pss_by_kind[kind] = median_by_kind(runs, &Figures::pss_by_kind, kind);
        m.cpu_by_kind[kind] = median_by_kind(runs, &Figures::cpu_by_kind, kind);
    }
    for (const auto& [step, _] : runs.front().steps) m.steps[step] = median_by_kind(runs, &Figures::steps, step);
    return m;
}

void print_steps(const std::vector<Variant>& variants, const std::vector<std::vector<Figures>>& results) {
    for (size_t index = 0; index < variants.size(); ++index) {
        if (results[index].empty() || results[index].front().steps.empty()) continue;
        Figures m = median_of(results[index]);
        std::vector<std::pair<double, std::string>> ordered;
        for (const auto& [step, at] : m.steps) ordered.emplace_back(at, step);
        std::sort(ordered.begin(), ordered.end());
        std::printf("\nWhere the time of %s goes (medians, seconds from launch):\n", variants[index].name.c_str());
        double previous = 0;
        for (const auto& [at, step] : ordered) {
            std::printf("  %-22s %7.3f  (+%.3f)\n", step.c_str(), at, at - previous);
            previous = at;
        }
        std::printf("  %-22s %7.3f  (+%.3f)\n", "load beacon at server", m.loaded, m.loaded - previous);
    }
}

void print_table(const std::vector<Variant>& variants, const std::vector<std::vector<Figures>>& results, bool frames) {
    if (results[0].empty()) return;
    const Figures base = median_of(results[0]);
    std::printf("\nMedians over the runs; ratios against the %s.\n", variants[0].name.c_str());
    std::printf("%-26s %4s %9s %9s %7s %8s %8s %6s | %5s %5s %5s %5s %5s\n", "program", "runs", "request s", "loaded s",
                "page s", "PSS MiB", "USS MiB", "CPU s", "time", "page", "PSS", "USS", "CPU");
    for (size_t index = 0; index < variants.size(); ++index) {
        if (results[index].empty()) {
            std::printf("%-26s    0 (every run failed)\n", variants[index].name.c_str());
            continue;
        }
        Figures m = median_of(results[index]);
        std::printf("%-26s %4zu %9.3f %9.3f %7.3f %8.1f %8.1f %6.2f | %5.2f %5.2f %5.2f %5.2f %5.2f\n",
                    variants[index].name.c_str(), results[index].size(), m.first_request, m.loaded, m.page, m.pss_mib,
                    m.private_mib, m.cpu_seconds, m.loaded / base.loaded, m.page / base.page, m.pss_mib / base.pss_mib,
                    m.private_mib / base.private_mib, m.cpu_seconds / base.cpu_seconds);
    }
    std::printf("\nBy process (medians): PSS MiB and CPU s of ui / web / network / other\n");
    for (size_t index = 0; index < variants.size(); ++index) {
        if (results[index].empty()) continue;
        Figures m = median_of(results[index]);
        std::printf("%-26s PSS %5.0f %5.0f %5.0f %5.0f   CPU %5.2f %5.2f %5.2f %5.2f\n", variants[index].name.c_str(),
                    m.pss_by_kind["ui"], m.pss_by_kind["web"], m.pss_by_kind["network"], m.pss_by_kind["other"],
                    m.cpu_by_kind["ui"], m.cpu_by_kind["web"], m.cpu_by_kind["network"], m.cpu_by_kind["other"]);
    }
    print_steps(variants, results);
    if (results[1].empty()) return;
    Figures ours = median_of(results[1]);
    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    if (frames) {
        std::printf("\nTarget for %s: page load time <= 1.15x %s\n", variants[1].name.c_str(),
                    verdict(ours.page <= 1.15 * base.page));
        return;
    }
    std::printf("\nTargets for %s: time <= 1.00x %s, CPU <= 1.05x %s, PSS <= 1.03x %s\n", variants[1].name.c_str(),
                verdict(ours.loaded <= 1.00 * base.loaded), verdict(ours.cpu_seconds <= 1.05 * base.cpu_seconds),
                verdict(ours.pss_mib <= 1.03 * base.pss_mib));
    if (results[2].empty()) return;
    Figures off = median_of(results[2]);
    std::printf("Against the %s: time %.2fx (target <= 1.05x: %s), CPU %.2fx, PSS %.2fx\n", variants[2].name.c_str(),
                ours.loaded / off.loaded, verdict(ours.loaded <= 1.05 * off.loaded), ours.cpu_seconds / off.cpu_seconds,
                ours.pss_mib / off.pss_mib);
}

Variant ours(std::string name, std::string binary, std::map<std::string, std::string> env = {}) {
    env.emplace("VORN_WEBEXT_DIR", BENCH_WEBEXT_DIR);
    return {std::move(name),
            [binary](const std::string& url, const fs::path& folder) {
                auto config = (folder / "vorn.json").string();
                vorn::test::write_file(config, vorn::test::app_config_for(url));
                return std::vector<std::string>{binary, config};
            },
            std::move(env)};
}

// The program composites only where a DRM render node can be opened; the yardstick does the same.
std::string program_policy() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return "never";
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        auto path = std::string("/dev/dri/") + name;
        if (g_str_has_prefix(name, "renderD") && g_access(path.c_str(), R_OK | W_OK) == 0) found = true;
    }
    g_dir_close(dir);
    return found ? "always" : "never";
}

}

int main(int argc, char** argv) {
    int runs = 10;
    bool policies = false, costs = false, frames = false;
    for (int index = 1; index < argc; ++index) {
        std::string arg = argv[index];
        if (arg == "--runs" && index + 1 < argc) runs = std::max(1, std::atoi(argv[++index]));
        else if (arg == "--policies") policies = true;
        else if (arg == "--costs") costs = true;
        else if (arg == "--frames") frames = true;
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--policies] [--costs] [--frames]\n", argv[0]);
            return 2;
        }
    }
    const auto policy = program_policy();
    std::vector<Variant> variants;
    variants.push_back(minimal_window("minimal window, " + policy, BENCH_MINIMAL_WINDOW, {"--policy", policy}));
    variants.push_back(ours("ours (as built)", BENCH_TEST_APP));
    variants.push_back(minimal_window("minimal window, no compositing", BENCH_MINIMAL_WINDOW, {}));
    variants.back().env.emplace("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    if (policies) {
        variants.push_back(minimal_window("minimal window, default", BENCH_MINIMAL_WINDOW, {}));
        variants.push_back(ours("ours, on demand", BENCH_APP_ON_DEMAND));
        variants.push_back(ours("ours, always", BENCH_APP_ALWAYS));
        variants.push_back(ours("ours, never", BENCH_APP_NEVER));
    }
    if (costs) {
        fs::create_directories(BENCH_EMPTY_WEBEXT_DIR);
        variants.push_back(
            ours("ours, no web extension", BENCH_TEST_APP, {{"VORN_WEBEXT_DIR", BENCH_EMPTY_WEBEXT_DIR}}));
        // A value of the user's own is left alone, and "0" keeps the engine's compositing mode.
        variants.push_back(
            ours("ours, compositing mode on", BENCH_TEST_APP, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}));
    }

    BeaconServer server(make_page_assets());
    std::printf("Page: %s from 127.0.0.1; %d runs of each program.\n",
                frames ? "50 same-origin frames" : (std::to_string(server.page_bytes()) + " bytes in 4 files").c_str(),
                runs);
    std::vector<std::vector<Figures>> results(variants.size());
    int run_number = 0;
    for (int round = 0; round < runs; ++round) {
        // The starting program turns round by round, so no program always follows the same one.
        for (size_t step = 0; step < variants.size(); ++step) {
            size_t index = (step + round) % variants.size();
            auto figures = measure(server, variants[index], ++run_number, frames);
            if (!figures) continue;
            results[index].push_back(*figures);
            std::printf("round %2d  %-26s request %.3f s  loaded %.3f s  PSS %6.1f MiB  USS %6.1f MiB  CPU %5.2f s\n",
                        round + 1, variants[index].name.c_str(), figures->first_request, figures->loaded,
                        figures->pss_mib, figures->private_mib, figures->cpu_seconds);
            std::fflush(stdout);
            std::this_thread::sleep_for(milliseconds(300));
        }
    }
    print_table(variants, results, frames);
    return 0;
}
