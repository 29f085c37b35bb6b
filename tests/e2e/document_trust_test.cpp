// A foreign page inside the site's window, tried as an attacker would: it starts a navigation to
// the site, keeps the internal call functions in a popup, serves itself sandboxed from the site's
// own address, or shares a parent domain with the site and relaxes document.domain. Its calls
// are refused and nothing they ask for happens, while the site's own pages, in the same program
// and in the popups it opens, get everything. Each case ends with the site's own calls, whose
// effects come after any that a refused call could have had.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "loopback_server.h"
#include "program.h"
#include "secret_service.h"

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
    ['set_title_bar_color', )JS" +
           std::string(tag == "site" ? "{red: 1, green: 2, blue: 3}" : "{red: 9, green: 9, blue: 9}") + R"JS(],
    ['set_dock_badge', {count: )JS" +
           std::string(tag == "site" ? "3" : "7") + R"JS(}],
    ['download_file', {params: {url: ')JS" +
           site + R"JS(/files/)JS" + tag + R"JS(.txt', filename: ')JS" + tag +
           R"JS(.txt'}}],
    ['plugin:shell|open', {path: 'mailto:)JS" +
           tag + R"JS(@localhost'}],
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
        for (const char* tag : {"site", "stale", "before", "after", "pending", "kept", "sandboxed", "features", "plain",
                                "link", "blank", "written", "leaving", "sibling", "kin", "own", "port", "top"})
            site.route(std::string("/files/") + tag + ".txt", [tag](const Request&) {
                return Response{200, "text/plain", tag, {}};
            });
        // The site's own page: every call must go through, which shows that the observers see it.
        site.serve("/home",
                   "<!doctype html><title>Trust Site</title><script>" + attempts_script(site_origin(), "site") +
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
        start_on(site_origin() + "/start", R"({"title": ")" + title + R"("})", "{}");
    }

    // Starts the program with `configured` as the configured address, the first window entry's
    // and the configuration's members replaced as given.
    void start_on(const std::string& configured, const std::string& window_overrides,
                  const std::string& config_overrides) {
        auto overrides = Json::parse(config_overrides);
        overrides["multi_instance"] = true;
        overrides["download_dir"] = folder;
        auto config = app_config_for(configured, window_overrides, overrides.dump());
        monitor_ = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "sh", "-c",
                                    ("exec dbus-monitor --address '" + bus.address() +
                                     "' \"type='signal',interface='com.canonical.Unity.LauncherEntry'\" > '" +
                                     home.file("signals.txt") + "'")
                                        .c_str(),
                                    nullptr);
        ASSERT_TRUE(wait_for(
            [&] { return read_file(home.file("signals.txt")).find("NameAcquired") != std::string::npos; }, 5s));
        program = std::make_unique<Program>(
            std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(),
            std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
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

    // Nothing that a refused call asked for has happened so far; expect_site_gets_everything,
    // which follows, shows that nothing happened later either.
    void expect_nothing_happened() {
        EXPECT_EQ(downloaded(), std::set<std::string>{});
        EXPECT_FALSE(fs::exists(colour_file()));
        EXPECT_FALSE(badge_signalled()) << read_file(home.file("signals.txt"));
        EXPECT_EQ(read_file(home.file("opened.txt")), "");
    }

    // Lets the pages go on to the site, whose calls all succeed: the observers are awake. Its
    // effects are the last ones asked for, so once they are in, whatever a refused call could
    // have done would be too: only the site's effects (and `accepted` downloads) are there.
    void expect_site_gets_everything(std::set<std::string> accepted = {}) {
        go = true;
        auto site_outcomes = outcomes(site, "site");
        ASSERT_EQ(site_outcomes.size(), 4u) << program->stderr_text();
        for (const auto& outcome : site_outcomes) EXPECT_NE(outcome.find(" resolved "), std::string::npos) << outcome;
        accepted.insert("site.txt");
        EXPECT_TRUE(wait_for([&] { return downloaded() == accepted; }, 10s));
        EXPECT_EQ(downloaded(), accepted);
        EXPECT_EQ(read_file(colour_file()), "1,2,3");
        EXPECT_TRUE(wait_for([&] { return badge_signalled(); }, 5s));
        EXPECT_EQ(read_file(home.file("signals.txt")).find("int64 7"), std::string::npos);
        EXPECT_TRUE(wait_for([&] { return read_file(home.file("opened.txt")) == "mailto:site@localhost\n"; }, 5s))
            << read_file(home.file("opened.txt"));
        EXPECT_FALSE(fs::exists(program->data_dir() + "/passkeys.json"));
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
  location.href = ')JS" + site_origin() +
                                 R"JS(/nocontent';
  await sleep(1000);
  await report('after', await attempts((c, a) => invoke(c, JSON.parse(JSON.stringify(a).replaceAll('before', 'after')))));
  await proceed();
  location.href = ')JS" + site_origin() +
                                 R"JS(/slow';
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
  opener.location.href = ')JS" +
                         site_origin() + R"JS(/home';
  await sleep(3000);
  const outcomes = await attempts(invoke);
  const create = JSON.stringify({id: 1, kind: 'create', publicKey: {challenge: 'AQID', rp: {name: 'x'},
    user: {id: 'AQ', name: 'mallory', displayName: 'mallory'}, pubKeyCredParams: [{type: 'public-key', alg: -7}]}});
  outcomes.push('passkey ' + await post(create));
  outcomes.push('available ' + await post(JSON.stringify({id: 2, kind: 'available'})));
  await report('kept', outcomes);
})();
)JS";
    foreign.serve("/attack",
                  "<!doctype html><title>Trust Site</title><script>addEventListener('load', () => {"
                  "  const keeper = window.open('about:blank', 'keeper', 'width=400,height=300');"
                  "  const script = keeper.document.createElement('script');"
                  "  script.textContent = " +
                      Json(keeper).dump() +
                      ";"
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

TEST_F(DocumentTrust, TheSitesPopupsGetItsCommandsWhileBlankAndWrittenOnesDoNot) {
    // A popup opened straight to a site address starts on about:blank, whose window object the
    // engine keeps for the site's document: the site's document is judged, not the blank one.
    site.serve("/popup",
               "<!doctype html><title>Trust Popup</title><script>"
               "const way = new URLSearchParams(location.search).get('way');"
               "__VORN_NATIVE__.core.invoke('download_file', {params: {url: '" +
                   site_origin() +
                   "/files/' + way + '.txt', filename: way + '.txt'}})"
                   ".then(v => 'download_file resolved ' + JSON.stringify(v), e => 'download_file rejected ' + e)"
                   ".then(o => navigator.sendBeacon('/report', JSON.stringify({step: way, outcomes: [o]})));"
                   "if (way === 'features') addEventListener('pagehide', () => {"
                   "  __VORN_NATIVE__.core.invoke('download_file', {params: {url: '" +
                   site_origin() +
                   "/files/leaving.txt', filename: 'leaving.txt'}}).catch(() => {});"
                   "  navigator.sendBeacon('/report', JSON.stringify({step: 'hidden', outcomes: ['called']}));"
                   "});"
                   "</script>");
    site.serve("/empty", "<!doctype html><title>Empty</title>");
    // A blank popup, and one the opener writes a document into, run the opener's code on
    // about:blank: nothing of theirs is the site's.
    auto keeper = [&](const std::string& tag) {
        return attempts_script(site_origin(), tag) +
               "const bridge = window.__VORN_NATIVE__ ? __VORN_NATIVE__.core.invoke : window.__KILN_INTERNALS__ ? "
               "__KILN_INTERNALS__.invoke : null;"
               "(bridge ? attempts(bridge) : Promise.resolve(['no bridge'])).then(o => navigator.sendBeacon('" +
               site_origin() + "/report', JSON.stringify({step: '" + tag + "', outcomes: o})));";
    };
    site.serve("/opener",
               "<!doctype html><title>Trust Site</title><a id=link target=_blank href=/popup?way=link>x</a><script>" +
                   attempts_script(site_origin(), "site") + R"JS(
addEventListener('load', () => {
  const featured = window.open('/popup?way=features', 'featured', 'width=400,height=300');
  window.open('/popup?way=plain');
  document.getElementById('link').click();
  const blank = window.open('about:blank', 'blank', 'width=400,height=300');
  const script = blank.document.createElement('script');
  script.textContent = )JS" +
                   Json(keeper("blank")).dump() + R"JS(;
  blank.document.head.appendChild(script);
  const written = window.open('about:blank', 'written', 'width=400,height=300');
  written.document.open();
  written.document.write('<!doctype html><title>Written</title><script>' + )JS" +
                   Json(keeper("written")).dump() + R"JS( + '<\/script>');
  written.document.close();
  proceed().then(async () => {
    featured.location.href = '/empty';
    while (featured.location.pathname !== '/empty' || featured.document.readyState !== 'complete') await sleep(50);
  }).then(() => attempts(__VORN_NATIVE__.core.invoke)).then(o => report('site', o));
});
</script>)JS");
    ASSERT_NO_FATAL_FAILURE(
        start_on(site_origin() + "/opener", R"({"title": "Trust Site", "internal_url_regex": ""})", "{}"));

    for (const char* way : {"features", "plain", "link"})
        EXPECT_EQ(outcomes(site, way), std::vector<std::string>{"download_file resolved null"})
            << way << program->stderr_text();
    EXPECT_EQ(outcomes(site, "blank"), kRefusals) << program->stderr_text();
    EXPECT_EQ(outcomes(site, "written"), kRefusals) << program->stderr_text();
    // The opener sends the first popup on, then makes its own calls: the popup's document, in
    // the window object it took over from the blank one, still calls nothing from its pagehide.
    go = true;
    EXPECT_EQ(outcomes(site, "hidden"), std::vector<std::string>{"called"});
    expect_site_gets_everything({"features.txt", "plain.txt", "link.txt"});
}

TEST_F(DocumentTrust, AFakePageshowDoesNotLiftTheLeavingBlock) {
    site.serve("/leaving",
               "<!doctype html><title>Trust Site</title><script>"
               "addEventListener('pagehide', () => {"
               "  dispatchEvent(new Event('pageshow'));"
               "  __VORN_NATIVE__.core.invoke('download_file', {params: {url: '" +
                   site_origin() +
                   "/files/leaving.txt', filename: 'leaving.txt'}}).catch(() => {});"
                   "  navigator.sendBeacon('/report', JSON.stringify({step: 'leaving', outcomes: ['called']}));"
                   "});"
                   "addEventListener('load', () => setTimeout(() => { location.href = '/home'; }, 200));"
                   "</script>");
    ASSERT_NO_FATAL_FAILURE(start(site_origin() + "/leaving", "Trust Site"));

    EXPECT_EQ(outcomes(site, "leaving"), std::vector<std::string>{"called"}) << program->stderr_text();
    // The call went out before any of the next page's: once theirs are in, a download it had
    // been granted would have started.
    expect_site_gets_everything();
}

TEST_F(DocumentTrust, TheInspectorCommandDoesNothing) {
    site.serve("/inspect",
               "<!doctype html><title>Trust Site</title><script>" + attempts_script(site_origin(), "site") + R"JS(
__VORN_NATIVE__.core.invoke('plugin:webview|internal_toggle_devtools', {})
  .then(v => 'resolved ' + JSON.stringify(v), e => 'rejected ' + e)
  .then(o => report('inspector', [o]))
  .then(() => proceed()).then(() => attempts(__VORN_NATIVE__.core.invoke)).then(o => report('site', o));
</script>)JS");
    ASSERT_NO_FATAL_FAILURE(start(site_origin() + "/inspect", "Trust Site"));

    EXPECT_EQ(outcomes(site, "inspector"), std::vector<std::string>{"rejected Developer tools are not available"})
        << program->stderr_text();
    expect_site_gets_everything();
    // No inspector window came up, and the engine wrote no inspector settings.
    EXPECT_TRUE(visible_windows("Web Inspector").empty());
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(home.path(), error))
        EXPECT_EQ(entry.path().string().find("WebInspector"), std::string::npos) << entry.path();
}

TEST_F(DocumentTrust, APageThatNeverTouchesDocumentDomainKeepsEveryCommandBesideAForeignFrame) {
    // The site's own page with a frame of another port, which cannot reach the site's bridge.
    foreign.serve("/frame",
                  "<!doctype html><script>"
                  "let outcome; try { outcome = typeof parent.__VORN_NATIVE__; } catch (e) { outcome = e.name; }"
                  "navigator.sendBeacon('/report', JSON.stringify({step: 'frame', outcomes: [outcome]}));"
                  "</script>");
    site.serve("/control",
               "<!doctype html><title>Trust Site</title><body><iframe src='" + foreign.url("/frame") +
                   "'></iframe><script>" + attempts_script(site_origin(), "site") +
                   "void document.domain;"
                   "proceed().then(() => attempts(__VORN_NATIVE__.core.invoke)).then(o => report('site', o));"
                   "</script>");
    ASSERT_NO_FATAL_FAILURE(start(site_origin() + "/control", "Trust Site"));

    EXPECT_EQ(outcomes(foreign, "frame"), std::vector<std::string>{"SecurityError"}) << program->stderr_text();
    expect_site_gets_everything();
}

// Pages that use document.domain: two sites under one parent domain are reached through a loopback
// proxy, and another port of the site's host is served by the foreign server.
class DocumentDomain : public DocumentTrust {
protected:
    // The device key lives in the Secret Service: one of the test's own on the program's bus.
    TestSecretService secrets{bus.address()};

    // A page of the site at `path` that keeps `holder`'s invoke, relaxes, and frames a sibling
    // subdomain that relaxes too, calls the kept function and tells `notified` it is done.
    void serve_keeper_and_sibling(const std::string& path, const std::string& head, const std::string& holder,
                                  const std::string& notified) {
        site.serve(path, "<!doctype html>" + head + "<body><script>window.kept = " + holder +
                             ".__VORN_NATIVE__.core.invoke;"
                             "document.domain = 'vorn.localhost';"
                             "const frame = document.createElement('iframe');"
                             "frame.src = '" +
                             std::string(kKin) +
                             "/sibling';"
                             "document.body.appendChild(frame);"
                             "</script>");
        site.serve("/sibling", "<!doctype html><script>" + attempts_script(site_origin(), "sibling") + R"JS(
document.domain = 'vorn.localhost';
(async () => {
  await report('sibling', await attempts(parent.kept));
  )JS" + notified + R"JS(.postMessage('sibling done', '*');
})();
</script>)JS");
    }

    // The program's visible windows that stand over `main` (the passkey prompt).
    std::vector<std::string> prompts(const std::string& main) {
        std::vector<std::string> found;
        auto listing = command_output("xdotool search --onlyvisible --pid " + std::to_string(program->pid()) +
                                      " 2>/dev/null");
        std::size_t start = 0;
        while (start < listing.size()) {
            auto end = listing.find('\n', start);
            if (end == std::string::npos) end = listing.size();
            std::string id = listing.substr(start, end - start);
            start = end + 1;
            if (id.empty() || id == main) continue;
            auto owner = command_output("xprop -id " + id + " WM_TRANSIENT_FOR 2>/dev/null");
            auto at = owner.find("# 0x");
            if (at != std::string::npos && std::to_string(std::stoull(owner.substr(at + 2), nullptr, 16)) == main)
                found.push_back(id);
        }
        return found;
    }

    // A passkey request waits for its window to have the focus, so it is given while waiting.
    static void focus(const std::string& window) {
        std::system(("timeout 3 xdotool windowactivate --sync " + window + " >/dev/null 2>&1").c_str());
    }

    // The outcomes `step` reports, its passkey request included.
    std::vector<std::string> focused_outcomes(LoopbackServer& server, const std::string& step,
                                              const std::string& window) {
        std::vector<std::string> found;
        wait_for(
            [&] {
                focus(window);
                found = outcomes(server, step, 0ms);
                return !found.empty();
            },
            30s);
        return found;
    }

    // Every command refused, then the passkey request refused without a prompt.
    void expect_everything_refused(const std::vector<std::string>& found, const std::string& window) {
        ASSERT_EQ(found.size(), 5u) << program->stderr_text();
        EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 4), kRefusals);
        EXPECT_EQ(found[4], R"(passkey {"error":"NotAllowedError","message":""})");
        EXPECT_EQ(prompts(window), std::vector<std::string>{});
    }

    // The site's own passkey request, once it asks again on a clean page, brings up its prompt.
    void expect_site_prompt(const std::string& window) {
        std::vector<std::string> shown;
        EXPECT_TRUE(wait_for(
            [&] {
                focus(window);
                shown = prompts(window);
                return !shown.empty();
            },
            30s))
            << "the site's own request brought up no prompt" << program->stderr_text();
        EXPECT_EQ(shown.size(), 1u);
    }

    static constexpr const char* kSite = "http://app.vorn.localhost";
    static constexpr const char* kKin = "http://kin.vorn.localhost";
};

TEST_F(DocumentDomain, ADocumentThatRelaxedItsDomainIsNotSpokenForByItsKin) {
    // A frame and a popup of the kin reach the site's bridge (and the frame its passkey channel)
    // once both relaxed the domain, keep them, and call them while the site's document is still
    // shown.
    site.serve("/app",
               "<!doctype html><title>Trust Site</title><body><script>"
               "document.domain = 'vorn.localhost';"
               "const frame = document.createElement('iframe');"
               "frame.src = '" +
                   std::string(kKin) +
                   "/kin?in=frame';"
                   "document.body.appendChild(frame);"
                   "window.open('" +
                   std::string(kKin) +
                   "/kin?in=popup', 'kin', 'width=400,height=300');"
                   "</script>");
    site.serve("/kin", "<!doctype html><title>Kin</title><script>" + attempts_script(site_origin(), "sibling") + R"JS(
document.domain = 'vorn.localhost';
const place = new URLSearchParams(location.search).get('in');
(async () => {
  const owner = place === 'frame' ? parent : opener;
  const invoke = owner.__VORN_NATIVE__.core.invoke;
  const post = owner.__KILN_CHANNELS__.vornPasskey.postMessage;
  const outcomes = await attempts(invoke);
  if (place === 'popup') { await report('popup', outcomes); return; }
  while (!top.document.hasFocus()) await sleep(50);
  const create = JSON.stringify({id: 1, kind: 'create', publicKey: {challenge: 'AQID', rp: {name: 'x'},
    user: {id: 'AQ', name: 'mallory', displayName: 'mallory'}, pubKeyCredParams: [{type: 'public-key', alg: -7}]}});
  outcomes.push('passkey ' + await post(create));
  await report('sibling', outcomes);
  await proceed();
  top.location.href = ')JS" +
                           std::string(kSite) + R"JS(/home';
})();
</script>)JS");
    // The site's own page then asks for a passkey too: the prompt it gets shows that the kin's
    // request would have brought one up.
    site.serve("/home",
               "<!doctype html><title>Trust Site</title><script>" + attempts_script(site_origin(), "site") + R"JS(
proceed().then(() => attempts(__VORN_NATIVE__.core.invoke)).then(o => report('site', o)).then(async () => {
  while (!document.hasFocus()) await sleep(50);
  __KILN_CHANNELS__.vornPasskey.postMessage(JSON.stringify({id: 2, kind: 'create', publicKey: {challenge: 'AQID',
    rp: {name: 'x'}, user: {id: 'AQ', name: 'alice', displayName: 'alice'},
    pubKeyCredParams: [{type: 'public-key', alg: -7}]}}));
  navigator.sendBeacon('/report', JSON.stringify({step: 'asked', outcomes: ['asked']}));
});
</script>)JS");
    // The program reaches both host names through the site's server as its proxy.
    ASSERT_TRUE(secrets.ok());
    ASSERT_NO_FATAL_FAILURE(start_on(std::string(kSite) + "/app", R"({"title": "Trust Site", "internal_url_regex": ""})",
                                     R"({"proxy_url": ")" + site.origin() + R"("})"));
    ASSERT_TRUE(window_visible("Trust Site", 20s)) << program->stderr_text();
    auto window = visible_windows("Trust Site");
    ASSERT_EQ(window.size(), 1u);
    expect_everything_refused(focused_outcomes(site, "sibling", window.front()), window.front());
    EXPECT_EQ(outcomes(site, "popup"), kRefusals) << program->stderr_text();
    expect_nothing_happened();
    expect_site_gets_everything();
    expect_site_prompt(window.front());
}

TEST_F(DocumentDomain, TheOwnHostLineOpensNothingToAnotherPortOfTheHost) {
    // The site runs the common `document.domain = document.domain` and frames another port of its
    // host, which runs it too: the engine then lets each reach the other, port or not. Neither
    // the frame (through the site's bridge and passkey channel) nor the site's own page is heard.
    const std::string other_port = "http://localhost:" + std::to_string(foreign.port());
    site.serve("/own", "<!doctype html><title>Trust Site</title><body><script>" + attempts_script(site_origin(), "own") +
                           "document.domain = document.domain;"
                           "const frame = document.createElement('iframe');"
                           "frame.src = '" +
                           other_port +
                           "/port';"
                           "document.body.appendChild(frame);"
                           "attempts(__VORN_NATIVE__.core.invoke).then(o => report('own', o))"
                           "  .then(proceed).then(() => { location.href = '/home'; });"
                           "</script>");
    foreign.serve("/port", "<!doctype html><title>Port</title><script>" + attempts_script(site_origin(), "port") + R"JS(
document.domain = document.domain;
(async () => {
  const outcomes = await attempts(parent.__VORN_NATIVE__.core.invoke);
  while (!top.document.hasFocus()) await sleep(50);
  const get = JSON.stringify({id: 1, kind: 'get', publicKey: {challenge: 'AQID'}});
  outcomes.push('passkey ' + await parent.__KILN_CHANNELS__.vornPasskey.postMessage(get));
  await report('port', outcomes);
})();
</script>)JS");
    // The site's next page asks for a passkey too: the notice it gets (it has none) shows that the
    // frame's request would have brought up a window.
    site.serve("/home",
               "<!doctype html><title>Trust Site</title><script>" + attempts_script(site_origin(), "site") + R"JS(
attempts(__VORN_NATIVE__.core.invoke).then(o => report('site', o)).then(async () => {
  while (!document.hasFocus()) await sleep(50);
  __KILN_CHANNELS__.vornPasskey.postMessage(JSON.stringify({id: 2, kind: 'get', publicKey: {challenge: 'AQID'}}));
});
</script>)JS");
    ASSERT_TRUE(secrets.ok());
    ASSERT_NO_FATAL_FAILURE(start(site_origin() + "/own", "Trust Site"));
    ASSERT_TRUE(window_visible("Trust Site", 20s)) << program->stderr_text();
    auto window = visible_windows("Trust Site");
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(outcomes(site, "own"), kRefusals) << program->stderr_text();
    expect_everything_refused(focused_outcomes(foreign, "port", window.front()), window.front());
    expect_nothing_happened();
    expect_site_gets_everything();
    expect_site_prompt(window.front());
}

TEST_F(DocumentDomain, AFunctionKeptBeforeRelaxingDoesNotLetASiblingSpeakAsTheSite) {
    // The site's top page never relaxes. A helper frame of the site keeps the top's invoke, then
    // relaxes, and frames a sibling subdomain that relaxes too and calls the kept function. While
    // that is so, the top's own calls are refused as well: another site may hold its functions.
    site.serve("/top", "<!doctype html><title>Trust Site</title><body><iframe src=/helper></iframe><script>" +
                           attempts_script(site_origin(), "top") + R"JS(
addEventListener('message', async event => {
  if (event.data !== 'sibling done') return;
  await report('top', await attempts(__VORN_NATIVE__.core.invoke));
  await proceed();
  location.href = '/home';
});
</script>)JS");
    serve_keeper_and_sibling("/helper", "", "parent", "top");
    ASSERT_NO_FATAL_FAILURE(start_on(std::string(kSite) + "/top", R"({"title": "Trust Site", "internal_url_regex": ""})",
                                     R"({"proxy_url": ")" + site.origin() + R"("})"));

    EXPECT_EQ(outcomes(site, "sibling"), kRefusals) << program->stderr_text();
    EXPECT_EQ(outcomes(site, "top"), kRefusals) << program->stderr_text();
    expect_nothing_happened();
    expect_site_gets_everything();
}

TEST_F(DocumentDomain, APopupThatRelaxesTakesItsOpenersRightsAwayToo) {
    // The site opens a popup of its own, which keeps the opener's invoke, relaxes, and frames a
    // sibling subdomain that calls the kept function. The opener never relaxes itself.
    site.serve("/opener",
               "<!doctype html><title>Trust Site</title><script>" + attempts_script(site_origin(), "top") + R"JS(
addEventListener('message', async event => {
  if (event.data !== 'sibling done') return;
  await report('top', await attempts(__VORN_NATIVE__.core.invoke));
  await proceed();
  location.href = '/home';
});
addEventListener('load', () => window.open('/helper-popup', 'helper', 'width=400,height=300'));
</script>)JS");
    serve_keeper_and_sibling("/helper-popup", "<title>Helper</title>", "opener", "parent.opener");
    ASSERT_NO_FATAL_FAILURE(start_on(std::string(kSite) + "/opener",
                                     R"({"title": "Trust Site", "internal_url_regex": ""})",
                                     R"({"proxy_url": ")" + site.origin() + R"("})"));

    EXPECT_EQ(outcomes(site, "sibling"), kRefusals) << program->stderr_text();
    EXPECT_EQ(outcomes(site, "top"), kRefusals) << program->stderr_text();
    expect_nothing_happened();
    expect_site_gets_everything();
}

}
}
