// Main-loop floods: the site's page calls one command N times (2000 by default) without waiting
// for one call before the next:
// - `theme` (the default): `update_theme_mode`, alternating "dark" and "light";
// - `colour`: `set_title_bar_color`, alternating navy and yellow; afterwards the remembered
//   colour file must hold the last one;
// - `notification`: the page's own `Notification`, five a millisecond, each closed 20 ms after it was made, as chat
//   and mail pages do, against a real notification server (dunst) that the bench starts on its
//   private bus and display (`--no-server`: none, so every one is refused); afterwards the page
//   makes one more and tells whether it heard "show" or "error", and the bench reads how many
//   notifications the server still shows.
// Meanwhile two round trips are timed, one at a time, back to back:
// - the UI process's main loop, from outside: this bench calls a method of the program's own
//   object on the session bus (org.gtk.Actions.List), which the program answers on that loop;
// - a page command the UI process answers on its main loop (`plugin:window|is_fullscreen`),
//   as the page sees it, through the web process too.
// Both also with nothing else going on, first. The page notes the gaps between its animation
// frames and the time until every call has settled, and posts its figures to the loopback
// server. The UI process's own memory (private and PSS) is read when the flood starts, when
// it has settled and two seconds later.
//
//   theme-switching [--runs N] [--calls N] [--flood theme|colour|notification] [--no-server]
//
// Each run starts the program afresh in a home folder of its own.
#include <sys/wait.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "launch.h"
#include "loopback_server.h"
#include "private_session_bus.h"
#include "process_tree.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn::bench;
using std::chrono::milliseconds;

// The page: a rule that follows the colour scheme, so each switch restyles something, and the
// measuring script. Its figures go back as lines "name value value ...".
struct Flood {
    const char* name;
    const char* what;  // for the report
    const char* call;  // a script function of the call's index that returns the call's promise
};

constexpr Flood kFloods[] = {
    {"theme", "update_theme_mode, alternating dark and light",
     "(i) => native.core.invoke('update_theme_mode', { mode: i % 2 === 0 ? 'dark' : 'light' })"},
    {"colour", "set_title_bar_color, alternating navy and yellow",
     "(i) => native.core.invoke('set_title_bar_color', i % 2 === 0 ? { red: 12, green: 34, blue: 56 }"
     " : { red: 250, green: 220, blue: 40 })"},
    {"notification", "Notification, five a millisecond, each closed 20 ms after it was made",
     "(i) => new Promise((done) => setTimeout(() => { const n = new Notification('Flood', { body: 'message ' + i });"
     " n.onshow = () => { shown += 1; }; n.onerror = () => { errors += 1; };"
     " setTimeout(() => { n.close(); done(); }, 20); }, Math.floor(i / 5)))"},
};

// After the notification flood: one more notification, and what the page heard of it.
const char* kLaterNotification = R"JS(
  const later = await new Promise((done) => {
    const n = new Notification('Later', { body: 'after the flood' });
    n.onshow = () => done('show');
    n.onerror = () => done('error');
    setTimeout(() => done('nothing'), 60000);
  });
  lines.push('later ' + later, 'page-events ' + shown + ' ' + errors);
)JS";

// What the colour file must hold after `calls` calls of the colour flood.
std::string last_colour(int calls) { return (calls - 1) % 2 == 0 ? "12,34,56" : "250,220,40"; }

std::string page(int calls, const Flood& flood) {
    bool notification = std::string(flood.name) == "notification";
    return R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Theme switching</title>
<style>
body { background: #fff; color: #111; font: 16px sans-serif; }
@media (prefers-color-scheme: dark) { body { background: #111; color: #eee; } }
</style></head><body><main>)HTML" +
           std::string(200, 'x') + R"HTML(</main><script>
'use strict';
const CALLS = )HTML" +
           std::to_string(calls) +
           R"HTML(;
const native = window.__VORN_NATIVE__;
let shown = 0, errors = 0;
const CALL = )HTML" +
           flood.call + R"HTML(;
const current = native.window.getCurrentWindow();

async function roundTrip() {
  const start = performance.now();
  try { await current.isFullscreen(); } catch (e) {}
  return performance.now() - start;
}

async function measure() {
  // The clock has a coarse grain here: an idle round trip is timed as the mean of ten.
  const idle = [];
  for (let i = 0; i < 50; ++i) {
    const start = performance.now();
    for (let k = 0; k < 10; ++k) await roundTrip();
    idle.push((performance.now() - start) / 10);
  }
  await fetch('/start');

  let switching = true;  // the flood is on
  const frames = [];
  let last = performance.now();
  (function frame(now) {
    frames.push(now - last);
    last = now;
    if (switching) requestAnimationFrame(frame);
  })(last);
  const busy = [];
  const probing = (async () => { while (switching) busy.push(await roundTrip()); })();

  const start = performance.now();
  const calls = [];
  for (let i = 0; i < CALLS; ++i)
    calls.push(CALL(i));
  const outcomes = await Promise.allSettled(calls);
  const settled = performance.now() - start;
  switching = false;
  await probing;

  const rejected = outcomes.filter((outcome) => outcome.status === 'rejected');
  const lines = [
    'settled ' + settled.toFixed(3),
    'rejected ' + rejected.length + (rejected.length ? ' ' + String(rejected[0].reason).replace(/\s+/g, '_') : ''),
    'idle ' + idle.map((v) => v.toFixed(3)).join(' '),
    'busy ' + busy.map((v) => v.toFixed(3)).join(' '),
    'frames ' + frames.slice(1).map((v) => v.toFixed(3)).join(' '),
  ];)HTML" +
           std::string(notification ? kLaterNotification : "") + R"HTML(
  await fetch('/result', { method: 'POST', body: lines.join('\n') + '\n' });
}

addEventListener('load', () => fetch('/ready').then(() => new Promise((done) => setTimeout(done, 1000))).then(() => {
  measure().catch((e) => fetch('/result', { method: 'POST', body: 'error ' + String(e) + '\n' }));
}));
</script></body></html>)HTML";
}

using Clock = std::chrono::steady_clock;

// What a run's page tells: when it loaded, when the switching started, and its figures.
class Results {
public:
    void mark(const std::string& phase) {
        std::lock_guard lock(mutex_);
        phases_[phase] = Clock::now();
    }
    std::optional<Clock::time_point> phase(const std::string& name) {
        std::lock_guard lock(mutex_);
        auto found = phases_.find(name);
        if (found == phases_.end()) return std::nullopt;
        return found->second;
    }
    void put(std::string text) {
        note_memory("settled");
        std::lock_guard lock(mutex_);
        phases_["result"] = Clock::now();
        text_ = std::move(text);
        arrived_.notify_all();
    }
    void reset(pid_t program = 0) {
        std::lock_guard lock(mutex_);
        phases_.clear();
        memory_.clear();
        text_.reset();
        program_ = program;
    }
    void set_program(pid_t program) {
        std::lock_guard lock(mutex_);
        program_ = program;
    }
    // The UI process's private and PSS KiB now, under `name`.
    void note_memory(const std::string& name) {
        pid_t program = 0;
        {
            std::lock_guard lock(mutex_);
            program = program_;
        }
        if (program <= 0) return;
        for (const auto& sample : sample_tree(program)) {
            if (sample.pid != program) continue;
            std::lock_guard lock(mutex_);
            memory_[name] = {sample.private_kib, sample.pss_kib};
        }
    }
    std::map<std::string, std::pair<long, long>> memory() {
        std::lock_guard lock(mutex_);
        return memory_;
    }
    std::optional<std::string> wait(milliseconds timeout, const std::function<bool()>& still_running) {
        std::unique_lock lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!text_ && std::chrono::steady_clock::now() < deadline && still_running())
            arrived_.wait_for(lock, milliseconds(100));
        return text_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<std::string> text_;
    std::map<std::string, Clock::time_point> phases_;
    std::map<std::string, std::pair<long, long>> memory_;
    pid_t program_ = 0;
};

// Calls org.gtk.Actions.List on the program's object, one call at a time, from a thread of its
// own, noting when each answer came and how long it took.
class BusProbe {
public:
    struct Sample {
        Clock::time_point answered;
        double ms;
    };
    BusProbe() : thread_([this] { probe(); }) {}
    ~BusProbe() {
        stopping_ = true;
        thread_.join();
    }
    std::vector<double> between(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        std::vector<double> values;
        for (const auto& sample : samples_)
            if (sample.answered >= from && sample.answered < to) values.push_back(sample.ms);
        return values;
    }

private:
    void probe() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            std::fprintf(stderr, "no session bus: %s\n", error->message);
            g_error_free(error);
            return;
        }
        while (!stopping_) {
            auto start = Clock::now();
            GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, "org.gtk.Actions", "List", nullptr,
                                                          G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                          60000, nullptr, &error);
            auto end = Clock::now();
            if (reply) {
                g_variant_unref(reply);
                std::lock_guard lock(mutex_);
                samples_.push_back({end, std::chrono::duration<double, std::milli>(end - start).count()});
            } else {
                g_clear_error(&error);  // not registered yet, or gone
                std::this_thread::sleep_for(milliseconds(20));
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        g_object_unref(bus);
    }

    static constexpr const char* kName = "org.lystrand.vorn";
    static constexpr const char* kPath = "/org/lystrand/vorn";
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<Sample> samples_;
    std::thread thread_;
};

using Figures = std::map<std::string, std::vector<std::string>>;

Figures parse(const std::string& text) {
    Figures figures;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        while (words >> word) figures[name].push_back(word);
    }
    return figures;
}

std::vector<double> numbers(const Figures& figures, const std::string& name) {
    std::vector<double> values;
    auto found = figures.find(name);
    if (found == figures.end()) return values;
    for (const auto& word : found->second) values.push_back(std::atof(word.c_str()));
    return values;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Between the two nearest values, so that the median of an even count is their mean.
    double position = fraction * static_cast<double>(values.size() - 1);
    auto below = static_cast<size_t>(position);
    if (below + 1 >= values.size()) return values.back();
    return values[below] + (position - static_cast<double>(below)) * (values[below + 1] - values[below]);
}

// `notifications`: the notification server the program is to use, if any.
std::optional<Figures> run_once(vorn::test::LoopbackServer& server, Results& results, const Flood& flood, int calls,
                                const vorn::test::TestNotificationServer* notifications) {
    results.reset();
    BusProbe probe;
    auto folder = make_run_folder();
    auto config = (folder / "vorn.json").string();
    vorn::test::write_file(config, vorn::test::app_config_for(server.url("/")));
    pid_t pid = launch({BENCH_TEST_APP, config}, environment_for(folder, {{"VORN_WEBEXT_DIR", BENCH_WEBEXT_DIR}}),
                       folder / "output.txt");
    if (pid < 0) return std::nullopt;
    results.set_program(pid);
    bool exited = false;
    auto text = results.wait(milliseconds(300000), [&] {
        exited = exited || waitpid(pid, nullptr, WNOHANG) == pid;
        return !exited;
    });
    std::optional<std::string> colour_file;
    std::optional<unsigned> showing, received;
    if (text && !exited) {
        std::this_thread::sleep_for(milliseconds(2000));
        results.note_memory("later");
        if (notifications) {
            showing = notifications->showing();
            received = notifications->received();
        }
        if (std::string(flood.name) == "colour")
            colour_file = vorn::test::read_file(
                (folder / "home/.local/share/org.lystrand.vorn/title-bar-color.txt").string());
    }
    if (!exited) stop(pid, sample_tree(pid));
    std::error_code error;
    fs::remove_all(folder, error);
    if (!text) {
        std::fprintf(stderr, "%s\n", exited ? "the program ended before the page reported" : "no report in 300 s");
        return std::nullopt;
    }
    auto figures = parse(*text);
    if (figures.contains("error")) {
        std::fprintf(stderr, "the page failed: %s\n", text->c_str());
        return std::nullopt;
    }
    for (const auto& [name, kib] : results.memory()) {
        figures["private-" + name].push_back(std::to_string(kib.first));
        figures["pss-" + name].push_back(std::to_string(kib.second));
    }
    if (showing) figures["server-showing"].push_back(std::to_string(*showing));
    if (received) figures["server-received"].push_back(std::to_string(*received));
    if (colour_file)
        figures["colour-file"].push_back(*colour_file == last_colour(calls) ? "last" : "stale:" + *colour_file);
    auto ready = results.phase("ready"), start = results.phase("start"), result = results.phase("result");
    if (ready && start && result) {
        for (auto [name, from, to] : {std::tuple{"bus-idle", *ready, *start}, {"bus-busy", *start, *result}}) {
            auto& words = figures[name];
            for (double value : probe.between(from, to)) words.push_back(std::to_string(value));
        }
    }
    return figures;
}

void print_line(const char* what, const std::vector<double>& values) {
    std::printf("  %-34s median %7.2f ms   p95 %7.2f ms   max %8.2f ms   (%zu)\n", what, percentile(values, 0.5),
                percentile(values, 0.95), percentile(values, 1.0), values.size());
}

// The UI process's memory at one moment of the runs: the medians of its private and PSS KiB.
void print_memory(const char* what, const std::vector<double>& private_kib, const std::vector<double>& pss_kib) {
    if (private_kib.empty()) return;
    std::printf("  %-34s private %7.1f MiB   PSS %7.1f MiB   (median of %zu)\n", what,
                percentile(private_kib, 0.5) / 1024, percentile(pss_kib, 0.5) / 1024, private_kib.size());
}

}

int main(int argc, char** argv) {
    int runs = 3, calls = 2000;
    bool notification_server = true;
    const Flood* flood = &kFloods[0];
    for (int index = 1; index < argc; ++index) {
        std::string arg = argv[index];
        if (arg == "--runs" && index + 1 < argc) runs = std::max(1, std::atoi(argv[++index]));
        else if (arg == "--calls" && index + 1 < argc) calls = std::max(2, std::atoi(argv[++index]));
        else if (arg == "--no-server") notification_server = false;
        else if (arg == "--flood" && index + 1 < argc) {
            std::string name = argv[++index];
            flood = nullptr;
            for (const auto& known : kFloods)
                if (name == known.name) flood = &known;
            if (!flood) {
                std::fprintf(stderr, "unknown flood `%s`: theme, colour or notification\n", name.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--calls N] [--flood theme|colour|notification] [--no-server]\n",
                         argv[0]);
            return 2;
        }
    }
    Results results;
    vorn::test::LoopbackServer server;
    server.serve("/", page(calls, *flood));
    for (auto phase : {"ready", "start"})
        server.route(std::string("/") + phase, [&results, phase](const vorn::test::Request&) {
            results.mark(phase);
            if (std::string(phase) == "start") results.note_memory("start");
            return vorn::test::Response{200, "text/plain", "ok", {}};
        });
    server.route("/result", [&](const vorn::test::Request& request) {
        results.put(request.body);
        return vorn::test::Response{200, "text/plain", "ok", {}};
    });

    // A real notification server for the notification flood, on the bench's own bus and display.
    std::unique_ptr<vorn::test::TestNotificationServer> notifications;
    if (std::string(flood->name) == "notification" && notification_server) {
        notifications = std::make_unique<vorn::test::TestNotificationServer>();
        if (!notifications->ok()) {
            std::fprintf(stderr, "the notification server (dunst) did not start; --no-server runs without one\n");
            return 1;
        }
    }
    std::printf("%d calls of %s, from a page on 127.0.0.1%s; %d runs.\n", calls, flood->what,
                notifications ? ", with dunst as the notification server" : "", runs);
    std::vector<double> settled, idle, busy, frames, bus_idle, bus_busy;
    std::map<std::string, std::vector<double>> memory;
    for (int run = 1; run <= runs; ++run) {
        auto figures = run_once(server, results, *flood, calls, notifications.get());
        if (!figures) continue;
        auto run_settled = numbers(*figures, "settled");
        auto run_busy = numbers(*figures, "bus-busy");
        auto rejected = (*figures)["rejected"];
        std::printf(
            "run %d: all calls settled after %.0f ms, %s rejected; UI main loop during the flood: median "
            "%.2f ms, p95 %.2f ms, max %.2f ms",
            run, run_settled.empty() ? 0.0 : run_settled.front(), rejected.empty() ? "?" : rejected.front().c_str(),
            percentile(run_busy, 0.5), percentile(run_busy, 0.95), percentile(run_busy, 1.0));
        if (auto file = figures->find("colour-file"); file != figures->end())
            std::printf("; colour file: %s", file->second.front().c_str());
        if (auto later = figures->find("later"); later != figures->end())
            std::printf("; the notification after it heard \"%s\"", later->second.front().c_str());
        if (auto events = figures->find("page-events"); events != figures->end() && events->second.size() == 2)
            std::printf("; the flood's notifications heard %s \"show\" and %s \"error\"", events->second[0].c_str(),
                        events->second[1].c_str());
        if (auto received = figures->find("server-received"); received != figures->end())
            std::printf("; the server was given %s in all", received->second.front().c_str());
        if (auto showing = figures->find("server-showing"); showing != figures->end())
            std::printf(" and shows %s 2 s later", showing->second.front().c_str());
        auto memory_of = [&](const char* name) {
            auto values = numbers(*figures, name);
            return values.empty() ? 0.0 : values.front() / 1024;
        };
        std::printf("; UI private memory %.1f -> %.1f -> %.1f MiB", memory_of("private-start"),
                    memory_of("private-settled"), memory_of("private-later"));
        std::printf("\n");
        std::fflush(stdout);
        settled.insert(settled.end(), run_settled.begin(), run_settled.end());
        for (auto [name, into] : {std::pair{"idle", &idle},
                                  {"busy", &busy},
                                  {"frames", &frames},
                                  {"bus-idle", &bus_idle},
                                  {"bus-busy", &bus_busy}}) {
            auto values = numbers(*figures, name);
            into->insert(into->end(), values.begin(), values.end());
        }
        for (const char* name :
             {"private-start", "pss-start", "private-settled", "pss-settled", "private-later", "pss-later"})
            for (double value : numbers(*figures, name)) memory[name].push_back(value);
        std::this_thread::sleep_for(milliseconds(300));
    }
    if (settled.empty()) return 1;
    std::printf("\nOver all runs:\n");
    std::printf("  %-34s median %7.0f ms\n", "all calls settled after", percentile(settled, 0.5));
    print_line("UI main loop, nothing else going on", bus_idle);
    print_line("UI main loop, during the flood", bus_busy);
    std::printf("  %-34s %s\n", "UI main loop answered within 300 ms", percentile(bus_busy, 1.0) <= 300 ? "yes" : "no");
    print_line("page command, nothing else going on", idle);
    print_line("page command, during the flood", busy);
    print_line("page frame gaps, during the flood", frames);
    print_memory("UI process as the flood starts", memory["private-start"], memory["pss-start"]);
    print_memory("UI process once it has settled", memory["private-settled"], memory["pss-settled"]);
    print_memory("UI process 2 s later", memory["private-later"], memory["pss-later"]);
    return 0;
}
