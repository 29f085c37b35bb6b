// Passkeys in the built program: a loopback page creates a passkey and signs in with it, the
// password prompt answered at the keyboard like a user would (checked by PAM with a configuration
// of the test's own, the device key kept in a real Secret Service); refusing or leaving the
// prompt leaves the store as it was. The results are checked by an independent verifier.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "pam_config.h"
#include "program.h"
#include "file_text.h"
#include "secret_service.h"
#include "util/gobject_ptr.h"
#include "webauthn_verifier.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const char* kTitle = "Passkey Door";

// The page asks the server what to do next and reports each outcome back.
const char* kPage = R"HTML(<!doctype html><title>Passkey Door</title><script>
const sleep = ms => new Promise(r => setTimeout(r, ms));
const bytes = list => new Uint8Array(list);
let controller = null;
async function report(step, promise) {
  let body;
  try { body = { step, state: 'fulfilled', value: (await promise).toJSON() }; }
  catch (e) { body = { step, state: 'rejected', error: e && e.name ? e.name : String(e) }; }
  await fetch('/result', { method: 'POST', body: JSON.stringify(body) });
}
async function act(a) {
  if (a.action === 'abort') { controller.abort(); return; }
  if (a.action === 'goto') { location.href = a.url; return; }
  if (a.action === 'leave') { location.href = '/?left'; return; }
  while (!document.hasFocus()) await sleep(50);
  controller = new AbortController();
  if (a.action === 'create') {
    report(a.step, navigator.credentials.create({ signal: controller.signal, publicKey: {
      challenge: bytes([1, 2, 3, 4, 5, 6, 7, 8]), rp: { name: 'Door' },
      user: { id: bytes(a.user), name: a.name, displayName: a.name },
      pubKeyCredParams: [{ type: 'public-key', alg: -7 }] } }));
  } else if (a.action === 'get') {
    report(a.step, navigator.credentials.get({ signal: controller.signal,
      publicKey: { challenge: bytes([9, 8, 7, 6, 5, 4, 3, 2]) } }));
  }
}
(async function loop() {
  for (;;) {
    try { const a = await (await fetch('/next')).json(); if (a.action) act(a); } catch (e) {}
    await sleep(100);
  }
})();
</script>)HTML";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class PasskeyProgram : public testing::Test {
protected:
    void SetUp() override {
        server_.serve("/", kPage);
        server_.route("/next", [this](const Request&) {
            std::lock_guard lock(mutex_);
            Response response{200, "application/json", "{}", {}};
            if (!actions_.empty()) {
                response.body = actions_.front().dump();
                actions_.pop_front();
            }
            return response;
        });
        server_.route("/result", [](const Request&) { return Response{200, "text/plain", "ok", {}}; });
    }

    std::string origin() const { return "http://localhost:" + std::to_string(server_.port()); }

    void act(Json action) {
        std::lock_guard lock(mutex_);
        actions_.push_back(std::move(action));
    }

    // The page's report of `step`.
    Json result(const std::string& step, std::chrono::milliseconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const auto& request : server_.requests()) {
                if (request.path != "/result") continue;
                Json body = Json::parse(request.body, nullptr, false);
                if (body.is_object() && body.value("step", "") == step) return body;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
    }

    // The program's visible dialogs on the page's window.
    std::vector<std::string> dialogs() {
        std::vector<std::string> found;
        for (const auto& id : lines(command_output("xdotool search --onlyvisible --pid " + pid_ + " 2>/dev/null")))
            if (id != main_window_ && transient_for(id) == main_window_) found.push_back(id);
        return found;
    }

    static std::string transient_for(const std::string& id) {
        std::string text = command_output("xprop -id " + id + " WM_TRANSIENT_FOR 2>/dev/null");
        auto at = text.find("# 0x");
        if (at == std::string::npos) return {};
        return std::to_string(std::stoull(text.substr(at + 2), nullptr, 16));
    }

    // A key pressed on the dialog as a user would, after typing `typed` over whatever the field
    // held: brought to the front first, and pressed only while it has the focus (other programs
    // on the display may take it), again until it is gone.
    bool press(const std::string& dialog, const char* key, const char* typed) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!exists(dialog)) return true;
            command_output("timeout 3 xdotool windowactivate --sync " + dialog + " 2>/dev/null");
            if (trimmed(command_output("xdotool getactivewindow 2>/dev/null")) != dialog) continue;
            if (typed)
                command_output("xdotool key --clearmodifiers ctrl+a && xdotool type --clearmodifiers --delay 5 '" +
                               std::string(typed) + "'");
            command_output("xdotool key --clearmodifiers " + std::string(key));
            if (wait_gone(dialog, 2s)) return true;
        }
        return false;
    }

    // Closed dialogs are destroyed; a window manager may unmap a live one for a moment.
    static bool exists(const std::string& window) {
        return command_output("xwininfo -id " + window + " >/dev/null 2>&1 && echo alive").find("alive") !=
               std::string::npos;
    }

    static bool wait_gone(const std::string& dialog, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (!exists(dialog)) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    void focus_page() { command_output("timeout 3 xdotool windowactivate --sync " + main_window_ + " 2>/dev/null"); }

    // Asks the page for a ceremony and answers its prompt with `key`, after typing `typed`, or
    // leaves it from the page without a key. A request refused before any prompt came up (another
    // program took the focus at that moment) is asked again.
    Json ceremony(Json action, const char* key, const char* typed = nullptr) {
        std::string step = action["step"];
        for (int attempt = 1; attempt <= 5; ++attempt) {
            action["step"] = step + "#" + std::to_string(attempt);
            focus_page();
            act(action);
            std::string prompt;
            Json outcome;
            auto deadline = std::chrono::steady_clock::now() + 30s;
            auto refocus = std::chrono::steady_clock::now() + 1s;
            while (prompt.empty() && outcome.is_null() && std::chrono::steady_clock::now() < deadline) {
                if (auto found = dialogs(); !found.empty()) prompt = found.front();
                outcome = result(action["step"], 0ms);
                // The page waits for its window to have the focus before it asks.
                if (std::chrono::steady_clock::now() > refocus) {
                    focus_page();
                    refocus = std::chrono::steady_clock::now() + 1s;
                }
            }
            if (prompt.empty()) {
                if (outcome.is_object() && outcome.value("error", "") == "NotAllowedError") continue;
                ADD_FAILURE() << "no prompt for " << step << ": " << outcome.dump() << program_->stderr_text();
                return Json::object();
            }
            if (key) EXPECT_TRUE(press(prompt, key, typed));
            else act({{"action", "abort"}});
            EXPECT_TRUE(wait_gone(prompt, 10s));
            Json settled = result(action["step"]);
            return settled.is_object() ? settled : Json::object();
        }
        ADD_FAILURE() << step << " was refused every time";
        return Json::object();
    }

    // Starts the program on the page and finds its window.
    void start_program() {
        auto config = app_config_for(origin() + "/", R"({"title": "Passkey Door"})", R"({"multi_instance": true})");
        program_ = std::make_unique<Program>(
            std::getenv("VORN_TEST_APP"), test_app_args(home_, config), home_.path(),
            std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                               {"VORN_TEST_PAM_DIR", pam_.folder()}});
        ASSERT_TRUE(secrets_.ok());
        ASSERT_TRUE(window_visible(kTitle, 15s)) << program_->stderr_text();
        // The window manager may still be taking the new window in: wait until it stays in view.
        std::vector<std::string> windows;
        for (int seen = 0, polls = 0; seen < 3 && polls < 200; ++polls) {
            auto now = visible_windows(kTitle);
            seen = now.size() == 1 && now == windows ? seen + 1 : 0;
            windows = now;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(windows.size(), 1u);
        main_window_ = windows.front();
        pid_ = trimmed(command_output("xdotool getwindowpid " + main_window_));
        ASSERT_FALSE(pid_.empty());
    }

    std::string store_path() const { return program_->data_dir() + "/passkeys.json"; }

    LoopbackServer server_;
    TempFolder home_;
    SessionBus bus_;
    TestSecretService secrets_{bus_.address()};
    PamConfig pam_;
    std::unique_ptr<Program> program_;
    std::string main_window_, pid_;
    std::mutex mutex_;
    std::deque<Json> actions_;
};

TEST_F(PasskeyProgram, CreatesAPasskeyAndSignsInWithItThenRefusalsChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(start_program());

    // Create: the prompt comes up on the page's window; the password and Return allow it.
    Json created = ceremony({{"action", "create"}, {"step", "create"}, {"user", {1, 2, 3}}, {"name", "ann"}}, "Return",
                            PamConfig::kPassword);
    ASSERT_EQ(created.value("state", ""), "fulfilled") << created.dump() << program_->stderr_text();
    Json registration = run_verifier(home_, {{"kind", "registration"},
                                             {"response", created["value"]},
                                             {"expectedChallenge", "AQIDBAUGBwg"},
                                             {"expectedOrigin", origin()},
                                             {"expectedRPID", "localhost"}});
    ASSERT_EQ(registration.value("verified", false), true) << registration.dump();
    std::string stored = read_file(store_path());
    ASSERT_NE(stored.find(created["value"]["id"].get<std::string>()), std::string::npos) << stored;
    // The device key went to the Secret Service, not into the data folder.
    EXPECT_FALSE(std::filesystem::exists(program_->data_dir() + "/keys"));

    // Sign in with it.
    Json got = ceremony({{"action", "get"}, {"step", "get"}}, "Return", PamConfig::kPassword);
    ASSERT_EQ(got.value("state", ""), "fulfilled") << got.dump();
    Json assertion = run_verifier(
        home_, {{"kind", "authentication"},
                {"response", got["value"]},
                {"expectedChallenge", "CQgHBgUEAwI"},
                {"expectedOrigin", origin()},
                {"expectedRPID", "localhost"},
                {"credential",
                 {{"id", created["value"]["id"]}, {"publicKey", registration["credentialPublicKey"]}, {"counter", 0}}}});
    EXPECT_EQ(assertion.value("verified", false), true) << assertion.dump();

    // Refused at the prompt, or a wrong password: nothing changes.
    Json denied = ceremony({{"action", "create"}, {"step", "deny"}, {"user", {4}}, {"name", "bob"}}, "Escape");
    EXPECT_EQ(denied.value("error", ""), "NotAllowedError") << denied.dump();
    EXPECT_EQ(read_file(store_path()), stored);
    Json wrong = ceremony({{"action", "create"}, {"step", "wrong"}, {"user", {4}}, {"name", "bob"}}, "Return",
                          "not the password");
    EXPECT_EQ(wrong.value("error", ""), "NotAllowedError") << wrong.dump();
    EXPECT_EQ(read_file(store_path()), stored);

    // The page leaves the ceremony while the prompt is up: the prompt goes, nothing changes.
    Json left = ceremony({{"action", "create"}, {"step", "abort"}, {"user", {5}}, {"name", "cy"}}, nullptr);
    EXPECT_EQ(left.value("error", ""), "AbortError") << left.dump();
    EXPECT_EQ(read_file(store_path()), stored);

    // The page navigates away while the prompt is up: its pagehide cancels, the prompt goes.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        focus_page();
        act({{"action", "create"}, {"step", "leave#" + std::to_string(attempt)}, {"user", {6}}, {"name", "dee"}});
        std::string prompt;
        ASSERT_TRUE(wait_for(
            [&] {
                if (auto found = dialogs(); !found.empty()) prompt = found.front();
                return !prompt.empty() || result("leave#" + std::to_string(attempt), 0ms).is_object();
            },
            30s));
        if (prompt.empty()) continue;  // refused before its prompt: the focus went elsewhere
        act({{"action", "leave"}});
        EXPECT_TRUE(wait_gone(prompt, 10s));
        break;
    }
    EXPECT_EQ(read_file(store_path()), stored);
    EXPECT_TRUE(program_->running());
}

// Calls a method of the program's own bus object (org.gtk.Actions.List, answered on its main loop)
// one call at a time from a thread of its own, noting the longest wait for an answer.
class MainLoopProbe {
public:
    explicit MainLoopProbe(const std::string& address) : address_(address), thread_([this] { probe(); }) {}
    ~MainLoopProbe() { stop(); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::chrono::milliseconds longest() const { return std::chrono::milliseconds(longest_ms_.load()); }
    int answers() const { return answers_.load(); }

private:
    void probe() {
        GErrorSlot error;
        GObjectPtr<GDBusConnection> bus = adopt_gobject(
            g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, error.out()));
        if (!bus) return;
        while (!stopping_) {
            auto start = std::chrono::steady_clock::now();
            GErrorSlot failed;
            GVariantPtr reply(g_dbus_connection_call_sync(
                bus.get(), "org.lystrand.vorn", "/org/lystrand/vorn", "org.gtk.Actions", "List", nullptr,
                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, nullptr, failed.out()));
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (reply) {
                ++answers_;
                if (took.count() > longest_ms_.load()) longest_ms_ = took.count();
            }
            std::this_thread::sleep_for(20ms);
        }
        g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    }

    std::string address_;
    std::atomic<bool> stopping_{false};
    std::atomic<long> longest_ms_{0};
    std::atomic<int> answers_{0};
    std::thread thread_;
};

// Whether /proc/locks shows a process waiting for a lock on the file with inode `inode`.
bool lock_awaited(ino_t inode) {
    std::string suffix = ":" + std::to_string(inode) + " ";
    for (const auto& line : lines(read_file("/proc/locks")))
        if (line.find("->") != std::string::npos && line.find(suffix) != std::string::npos) return true;
    return false;
}

TEST_F(PasskeyProgram, ACreateWaitsForAnotherInstancesLockWithoutHoldingUpTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start_program());
    // Another instance holds the store's lock, as while it saves.
    std::filesystem::create_directories(program_->data_dir());
    std::string lock_file = program_->data_dir() + "/passkeys.json.lock";
    int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat info {};
    ASSERT_EQ(::fstat(held, &info), 0);

    MainLoopProbe probe(bus_.address());
    ASSERT_TRUE(wait_for([&] { return probe.answers() > 0; }, 10s)) << "the program's bus object never answered";
    focus_page();
    std::string step = "locked";
    act({{"action", "create"}, {"step", step}, {"user", {1}}, {"name", "ann"}});
    // The key is made (the first one waits for the lock) and the prompt answered while it is held.
    std::string prompt;
    ASSERT_TRUE(wait_for(
        [&] {
            if (auto found = dialogs(); !found.empty()) prompt = found.front();
            return !prompt.empty() || lock_awaited(info.st_ino);
        },
        30s))
        << program_->stderr_text();
    if (prompt.empty()) {  // the first key waits for the lock before the prompt
        int answered_before = probe.answers();
        ASSERT_TRUE(wait_for([&] { return probe.answers() > answered_before + 10; }, 10s));
        ::flock(held, LOCK_UN);
        ASSERT_TRUE(wait_for(
            [&] {
                if (auto found = dialogs(); !found.empty()) prompt = found.front();
                return !prompt.empty();
            },
            30s));
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    EXPECT_TRUE(press(prompt, "Return", PamConfig::kPassword));
    // The save waits for the lock on the pool, while the window goes on answering.
    ASSERT_TRUE(wait_for([&] { return lock_awaited(info.st_ino); }, 30s)) << program_->stderr_text();
    int answered_before = probe.answers();
    ASSERT_TRUE(wait_for([&] { return probe.answers() > answered_before + 10; }, 10s));
    EXPECT_TRUE(result(step, 0ms).is_null());
    ::flock(held, LOCK_UN);
    ::close(held);
    Json created = result(step);
    EXPECT_EQ(created.value("state", ""), "fulfilled") << created.dump() << program_->stderr_text();
    probe.stop();
    EXPECT_LT(probe.longest(), 1s);
    EXPECT_NE(read_file(store_path()).find("\"ann\""), std::string::npos);
}

// Whether process `pid` is gone (or only its exit status is left).
bool gone(int pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

TEST_F(PasskeyProgram, KillingTheProgramDuringAHungPasswordCheckLeavesNoProcess) {
    pam_.hang_program_service();
    ASSERT_NO_FATAL_FAILURE(start_program());
    int program = std::stoi(pid_);
    std::string prompt;
    for (int attempt = 1; attempt <= 5 && prompt.empty(); ++attempt) {
        focus_page();
        act({{"action", "create"}, {"step", "hang#" + std::to_string(attempt)}, {"user", {1}}, {"name", "ann"}});
        wait_for(
            [&] {
                if (auto found = dialogs(); !found.empty()) prompt = found.front();
                return !prompt.empty() || result("hang#" + std::to_string(attempt), 0ms).is_object();
            },
            30s);
    }
    ASSERT_FALSE(prompt.empty()) << program_->stderr_text();
    // The password goes to the check, which never answers.
    for (int attempt = 0; attempt < 10 && !std::filesystem::exists(pam_.hang_pid_file()); ++attempt) {
        command_output("timeout 3 xdotool windowactivate --sync " + prompt + " 2>/dev/null");
        if (trimmed(command_output("xdotool getactivewindow 2>/dev/null")) != prompt) continue;
        command_output("xdotool key --clearmodifiers ctrl+a && xdotool type --clearmodifiers --delay 5 '" +
                       std::string(PamConfig::kPassword) + "' && xdotool key --clearmodifiers Return");
        wait_for([&] { return std::filesystem::exists(pam_.hang_pid_file()); }, 3s);
    }
    ASSERT_TRUE(wait_for([&] { return !trimmed(read_file(pam_.hang_pid_file())).empty(); }, 10s));
    std::vector<int> left = descendants_named(program, "vorn-password-check");
    ASSERT_FALSE(left.empty());
    left.push_back(std::stoi(trimmed(read_file(pam_.hang_pid_file()))));

    ASSERT_EQ(::kill(program, SIGKILL), 0);
    EXPECT_TRUE(wait_for([&] { return std::all_of(left.begin(), left.end(), gone); }, 5s));
    for (int pid : left)
        EXPECT_TRUE(gone(pid)) << pid << ": " << read_file("/proc/" + std::to_string(pid) + "/cmdline");
}

TEST_F(PasskeyProgram, ARequestPostedWhileThePageLeavesIsRefusedWithoutAPrompt) {
    // A foreign page in the window posts a ceremony from its pagehide handler while it navigates
    // to the site: it must not run for the site's relying party, nor show anything.
    LoopbackServer foreign;
    foreign.serve("/", R"(<!doctype html><title>Passkey Door</title><script>
const kind = new URLSearchParams(location.search).get('kind');
const bytes = list => new Uint8Array(list);
addEventListener('pagehide', () => {
  const publicKey = kind === 'create'
    ? {challenge: bytes([1, 2, 3, 4]), rp: {name: 'Door'}, user: {id: bytes([6]), name: 'eve', displayName: 'eve'},
       pubKeyCredParams: [{type: 'public-key', alg: -7}]}
    : {challenge: bytes([4, 3, 2, 1])};
  navigator.credentials[kind]({publicKey}).catch(() => {});
  navigator.sendBeacon('/posted', kind);
});
(async () => {
  while (!document.hasFocus()) await new Promise(r => setTimeout(r, 50));
  location.href = ')" + origin() +
                           R"(/';
})();
</script>)");
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_FALSE(std::filesystem::exists(store_path()));
    for (const char* kind : {"create", "get"}) {
        SCOPED_TRACE(kind);
        std::size_t posted = 0;
        for (const auto& request : foreign.requests()) posted += request.path == "/posted";
        focus_page();
        act({{"action", "goto"}, {"url", foreign.url("/?kind=") + kind}});
        auto deadline = std::chrono::steady_clock::now() + 20s;
        std::size_t now = posted;
        while (now == posted && std::chrono::steady_clock::now() < deadline) {
            focus_page();
            std::this_thread::sleep_for(200ms);
            now = 0;
            for (const auto& request : foreign.requests()) now += request.path == "/posted";
        }
        ASSERT_GT(now, posted) << "the foreign page never left" << program_->stderr_text();
        // The site's own request comes after the moment a prompt of the posted one would have
        // come: its prompt is the one answered, none stays behind, and the store holds only its
        // passkey.
        const std::string name = std::string("site-") + kind;
        Json own = ceremony({{"action", "create"}, {"step", name}, {"user", {kind[0] == 'c' ? 7 : 8}}, {"name", name}},
                            "Return", PamConfig::kPassword);
        EXPECT_EQ(own.value("state", ""), "fulfilled") << own.dump() << program_->stderr_text();
        EXPECT_TRUE(dialogs().empty());
        const std::string stored = read_file(store_path());
        EXPECT_NE(stored.find('"' + name + '"'), std::string::npos);
        EXPECT_EQ(stored.find("\"eve\""), std::string::npos);
    }
    EXPECT_TRUE(program_->running());
}

// A PAM stack that cannot answer: the right password ends the ceremony at that first try, the
// prompt stays only to say the password could not be checked, and one line names PAM's message.
TEST_F(PasskeyProgram, APasswordThatCouldNotBeCheckedEndsTheCeremonyAtOnce) {
    pam_.break_program_service();
    ASSERT_NO_FATAL_FAILURE(start_program());
    std::string prompt, step;
    for (int attempt = 1; attempt <= 5 && prompt.empty(); ++attempt) {
        step = "unchecked#" + std::to_string(attempt);
        focus_page();
        act({{"action", "create"}, {"step", step}, {"user", {1}}, {"name", "ann"}});
        wait_for(
            [&] {
                if (auto found = dialogs(); !found.empty()) prompt = found.front();
                return !prompt.empty() || result(step, 0ms).is_object();
            },
            30s);
    }
    ASSERT_FALSE(prompt.empty()) << program_->stderr_text();
    // One password, typed and sent with Return as a user would.
    for (int attempt = 0; attempt < 10 && result(step, 0ms).is_null(); ++attempt) {
        command_output("timeout 3 xdotool windowactivate --sync " + prompt + " 2>/dev/null");
        if (trimmed(command_output("xdotool getactivewindow 2>/dev/null")) != prompt) continue;
        command_output("xdotool key --clearmodifiers ctrl+a && xdotool type --clearmodifiers --delay 5 '" +
                       std::string(PamConfig::kPassword) + "' && xdotool key --clearmodifiers Return");
        wait_for([&] { return result(step, 0ms).is_object(); }, 5s);
    }
    Json answered = result(step);
    EXPECT_EQ(answered.value("error", ""), "NotAllowedError") << answered.dump() << program_->stderr_text();
    EXPECT_TRUE(exists(prompt));
    const std::string line =
        "[Vorn] Passkey password could not be checked: the PAM service vorn could not check the password: "
        "Module is unknown";
    ASSERT_TRUE(wait_for([&] { return program_->stderr_text().find(line) != std::string::npos; }, 5s))
        << program_->stderr_text();
    std::string log = program_->stderr_text();
    EXPECT_EQ(log.find(line), log.rfind("[Vorn] Passkey password")) << log;
    EXPECT_EQ(log.find("[Vorn] Passkey signature failed"), std::string::npos) << log;
    // Return closes it; nothing was stored.
    EXPECT_TRUE(press(prompt, "Return", nullptr));
    EXPECT_FALSE(std::filesystem::exists(store_path()) && read_file(store_path()).find("\"ann\"") != std::string::npos);
}

}
}
