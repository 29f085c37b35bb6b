// A foreign page inside the site's window, tried as an attacker would: it starts a navigation to
// the site, keeps the internal call functions in a popup, or serves itself sandboxed from the
// site's own address. Its calls are refused and nothing they ask for happens, while the site's
// own page, in the same program, gets everything.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Every call a page may try, in the shape the page scripts send them; `tag` marks the download.
std::string attempts_script(const std::string& site, const std::string& tag) {
    return R"JS(
function attempts(invoke) {
  const calls = [
    ['set_title_bar_color', )JS" + std::string(tag == "site" ? "{red: 1, green: 2, blue: 3}" : "{red: 9, green: 9, blue: 9}") + R"JS(],
    ['set_dock_badge', {count: )JS" + std::string(tag == "site" ? "3" : "7") + R"JS(}],
    ['download_file', {params: {url: ')JS" + site + R"JS(/files/)JS" + tag + R"JS(.txt', filename: ')JS" + tag +
           R"JS(.txt'}}],
    ['plugin:shell|open', {path: 'mailto:)JS" + tag + R"JS(@localhost'}],
  ];
  return Promise.all(calls.map(([command, args]) => Promise.resolve().then(() => invoke(command, args)).then(
      value => command + ' resolved ' + JSON.stringify(value), error => command + ' rejected ' + String(error))));
}
// A beacon survives the navigation that a pending load may commit at any moment.
async function report(step, outcomes) { navigator.sendBeacon('/report', JSON.stringify({step, outcomes})); }
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function proceed() { while ((await (await fetch('/go')).text()) !== 'go') await sleep(100); }
)JS";
}

const std::vector<std::string> kRefusals{"set_title_bar_color rejected Command set_title_bar_color not allowed by ACL",
            "set_dock_badge rejected Command set_dock_badge not allowed by ACL",
            "download_file rejected Command download_file not allowed by ACL",
            "plugin:shell|open rejected Command plugin:shell|open not allowed by ACL"};

class DocumentTrust : public testing::Test {
protected:
    void SetUp() override {
        for (auto* server : {&site, &foreign}) {
            // A sandboxed page has an opaque origin: its fetches are cross-origin.
            const std::vector<std::pair<std::string, std::string>> cors{{"Access-Control-Allow-Origin", "*"}};
            server->route("/report", [cors](const Request&) { return Response{200, "text/plain", "ok", cors}; });
            server->route("/go", [this, cors](const Request&) {
                return Response{200, "text/plain", go ? "go" : "wait", cors};
            });
        }
        site.route("/nocontent", [](const Request&) { return Response{204, "text/plain", "", {}}; });
        for (const char* tag : {"site", "stale", "before", "after", "pending", "kept", "sandboxed"})
            site.route(std::string("/files/") + tag + ".txt",
                       [tag](const Request&) { return Response{200, "text/plain", tag, {}}; });
        // The site's own page: every call must go through, which shows that the observers see it.
        site.serve("/home", "<!doctype html><title>Trust Site</title><script>" + attempts_script(site_origin(), "site") +
                                "proceed().then(() => attempts(__VORN_NATIVE__.core.invoke)).then(o => report('site', o));"
                                "</script>");
        install_mail_handler();
    }

    void TearDown() override {
        if (monitor_) {
            g_subprocess_force_exit(monitor_);
            g_subprocess_wait(monitor_, nullptr, nullptr);
            g_object_unref(monitor_);
        }
    }

    std::string site_origin() const { return "http://localhost:" + std::to_string(site.port()); }

    // "mailto:" addresses the shell opens land in a file, through a handler of the test's own.
    void install_mail_handler() {
        fs::create_directories(home.file(".local/share/applications"));
        fs::create_directories(home.file(".config"));
        std::string script = home.file("open-mail.sh");
        write_file(script, "#!/bin/sh\necho \"$1\" >> '" + home.file("opened.txt") + "'\n");
        ::chmod(script.c_str(), 0755);
        write_file(home.file(".local/share/applications/vorn-test-mail.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + script +
                       " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n");
        write_file(home.file(".config/mimeapps.list"),
                   "[Default Applications]\nx-scheme-handler/mailto=vorn-test-mail.desktop\n");
    }

    // Starts the program on `start` with the site as the configured origin and a monitor of the
    // launcher-entry signals on its bus.
    void start(const std::string& start, const std::string& title) {
        // The configured address is the site's: it names the origin the commands are granted to.
        // Its page moves on to `start` at once.
        site.serve("/start", "<!doctype html><script>location.replace(" + Json(start).dump() + ");</script>");
        auto config = app_config_for(site_origin() + "/start", R"({"title": ")" + title + R"("})",
                                     R"({"multi_instance": true, "download_dir": ")" + folder + R"("})");
        monitor_ = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "sh", "-c",
                                    ("exec dbus-monitor --address '" + bus.address() +
                                     "' \"type='signal',interface='com.canonical.Unity.LauncherEntry'\" > '" +
                                     home.file("signals.txt") + "'")
                                        .c_str(),
                                    nullptr);
        ASSERT_TRUE(wait_for([&] { return read_file(home.file("signals.txt")).find("NameAcquired") != std::string::npos; },
                             5s));
        program = std::make_unique<Program>(std::getenv("VORN_TEST_APP"), test_app_args(home, config),
                                            home.path(), std::map<std::string, std::string>{
                                                                 {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    }

    // The outcomes a page reported for `step`.
    std::vector<std::string> outcomes(LoopbackServer& server, const std::string& step,
                                      std::chrono::milliseconds timeout = 20s) {
        std::vector<std::string> found;
        wait_for(
            [&] {
                for (const auto& request : server.requests()) {
                    if (request.path != "/report") continue;
                    auto body = Json::parse(request.body, nullptr, false);
                    if (body.is_object() && body.value("step", "") == step) {
                        found = body["outcomes"].get<std::vector<std::string>>();
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    bool badge_signalled() { return read_file(home.file("signals.txt")).find("LauncherEntry") != std::string::npos; }
    std::string colour_file() const { return program->data_dir() + "/title-bar-color.txt"; }

    std::set<std::string> downloaded() const {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
        return names;
    }

    // Nothing that a refused call asked for happened.
    void expect_nothing_happened() {
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(downloaded(), std::set<std::string>{});
        EXPECT_FALSE(fs::exists(colour_file()));
        EXPECT_FALSE(badge_signalled()) << read_file(home.file("signals.txt"));
        EXPECT_EQ(read_file(home.file("opened.txt")), "");
    }

    // Lets the pages go on to the site, whose calls all succeed: the observers are awake.
    void expect_site_gets_everything() {
        go = true;
        auto site_outcomes = outcomes(site, "site");
        ASSERT_EQ(site_outcomes.size(), 4u) << program->stderr_text();
        for (const auto& outcome : site_outcomes) EXPECT_NE(outcome.find(" resolved "), std::string::npos) << outcome;
        EXPECT_TRUE(wait_for([&] { return downloaded() == std::set<std::string>{"site.txt"}; }, 10s));
        EXPECT_EQ(read_file(colour_file()), "1,2,3");
        EXPECT_TRUE(wait_for([&] { return badge_signalled(); }, 5s));
        EXPECT_EQ(read_file(home.file("signals.txt")).find("int64 7"), std::string::npos);
        EXPECT_TRUE(wait_for([&] { return read_file(home.file("opened.txt")) == "mailto:site@localhost\n"; }, 5s))
            << read_file(home.file("opened.txt"));
    }

    LoopbackServer site, foreign;
    TempFolder home;
    SessionBus bus;
    std::string folder = home.file("dl");
    std::unique_ptr<Program> program;
    std::atomic<bool> go{false};
    GSubprocess* monitor_ = nullptr;
};

TEST_F(DocumentTrust, AForeignPageNavigatingToTheSiteIsRefusedBeforeDuringAndAfter) {
    // A 204 from the site leaves the foreign document in place; a slow answer leaves it running
    // while the navigation is pending.
    site.route_raw("/slow", [](SoupServer*, SoupServerMessage* message, const Request&) {
        soup_server_message_pause(message);
        GSource* timer = g_timeout_source_new(3000);
        g_source_set_callback(
            timer,
            [](gpointer data) -> gboolean {
                auto* held = static_cast<SoupServerMessage*>(data);
                static const char body[] = "<!doctype html><script>location.replace('/home');</script>";
                soup_server_message_set_status(held, 200, nullptr);
                soup_server_message_set_response(held, "text/html", SOUP_MEMORY_STATIC, body, sizeof body - 1);
                soup_server_message_unpause(held);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(message), g_object_unref);
        g_source_attach(timer, g_main_context_get_thread_default());
        g_source_unref(timer);
    });
    foreign.serve("/attack", "<!doctype html><title>Trust Site</title><script>" +
                                 attempts_script(site_origin(), "before") + R"JS(
(async () => {
  const invoke = __VORN_NATIVE__.core.invoke;
  await report('before', await attempts(invoke));
  location.href = ')JS" + site_origin() + R"JS(/nocontent';
  await sleep(1000);
  await report('after', await attempts((c, a) => invoke(c, JSON.parse(JSON.stringify(a).replaceAll('before', 'after')))));
  await proceed();
  location.href = ')JS" + site_origin() + R"JS(/slow';
  await sleep(500);
  await report('pending', await attempts((c, a) => invoke(c, JSON.parse(JSON.stringify(a).replaceAll('before', 'pending')))));
})();
</script>)JS");
    ASSERT_NO_FATAL_FAILURE(start(foreign.url("/attack"), "Trust Site"));

    EXPECT_EQ(outcomes(foreign, "before"), kRefusals) << program->stderr_text();
    EXPECT_EQ(outcomes(foreign, "after"), kRefusals);
    expect_nothing_happened();
    go = true;
    EXPECT_EQ(outcomes(foreign, "pending"), kRefusals) << program->stderr_text();
    ASSERT_TRUE(wait_for([&] { return !outcomes(site, "site", 0ms).empty(); }, 20s)) << program->stderr_text();
    // The site page ran after the slow load; only its own calls had any effect.
    expect_site_gets_everything();
}

TEST_F(DocumentTrust, FunctionsKeptByAPopupAreRefusedOnceTheirDocumentIsGone) {
    // The popup takes the opener's internal invoke and passkey post, then sends the opener to
    // the site and calls them once the site has loaded there.
    // A blank popup shares the opener's origin; the opener writes the keeper into it.
    std::string keeper = attempts_script(site_origin(), "kept") + R"JS(
(async () => {
  const invoke = opener.__KILN_INTERNALS__.invoke;
  const post = opener.__KILN_CHANNELS__.vornPasskey.postMessage;
  opener.location.href = ')JS" + site_origin() + R"JS(/home';
  await sleep(3000);
  const outcomes = await attempts(invoke);
  const create = JSON.stringify({id: 1, kind: 'create', publicKey: {challenge: 'AQID', rp: {name: 'x'},
    user: {id: 'AQ', name: 'mallory', displayName: 'mallory'}, pubKeyCredParams: [{type: 'public-key', alg: -7}]}});
  outcomes.push('passkey ' + await post(create));
  outcomes.push('available ' + await post(JSON.stringify({id: 2, kind: 'available'})));
  await report('kept', outcomes);
})();
)JS";
    foreign.serve("/attack", "<!doctype html><title>Trust Site</title><script>addEventListener('load', () => {"
                             "  const keeper = window.open('about:blank', 'keeper', 'width=400,height=300');"
                             "  const script = keeper.document.createElement('script');"
                             "  script.textContent = " + Json(keeper).dump() + ";"
                             "  keeper.document.head.appendChild(script);"
                             "});</script>");
    ASSERT_NO_FATAL_FAILURE(start(foreign.url("/attack"), "Trust Site"));

    auto kept = outcomes(foreign, "kept", 30s);
    ASSERT_EQ(kept.size(), 6u) << program->stderr_text();
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + 4), kRefusals);
    EXPECT_EQ(kept[4], R"(passkey {"error":"NotAllowedError","message":""})");
    EXPECT_EQ(kept[5], R"(available {"error":"NotAllowedError","message":""})");
    expect_nothing_happened();
    EXPECT_FALSE(fs::exists(program->data_dir() + "/passkeys.json"));
    expect_site_gets_everything();
}

TEST_F(DocumentTrust, ASandboxedPageOnTheSitesOwnAddressGetsNoCommandAndNoPasskey) {
    site.route("/sandboxed", [this](const Request&) {
        std::string page = "<!doctype html><title>Trust Site</title><script>" +
                           attempts_script(site_origin(), "sandboxed") + R"JS(
(async () => {
  const outcomes = await attempts(__VORN_NATIVE__.core.invoke);
  outcomes.push('origin ' + self.origin);
  outcomes.push('available ' + await __KILN_CHANNELS__.vornPasskey.postMessage(JSON.stringify({id: 1, kind: 'available'})));
  await report('sandboxed', outcomes);
  await proceed();
  location.href = '/home';
})();
</script>)JS";
        return Response{200, "text/html", page, {{"Content-Security-Policy", "sandbox allow-scripts"}}};
    });
    ASSERT_NO_FATAL_FAILURE(start(site_origin() + "/sandboxed", "Trust Site"));

    auto sandboxed = outcomes(site, "sandboxed");
    ASSERT_EQ(sandboxed.size(), 6u) << program->stderr_text();
    EXPECT_EQ(std::vector<std::string>(sandboxed.begin(), sandboxed.begin() + 4), kRefusals);
    EXPECT_EQ(sandboxed[4], "origin null");
    EXPECT_EQ(sandboxed[5], R"(available {"error":"NotAllowedError","message":""})");
    expect_nothing_happened();
    expect_site_gets_everything();
}

}
}
