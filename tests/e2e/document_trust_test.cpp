// A foreign page inside the site's window, tried as an attacker would: it starts a navigation to
// the site, keeps the internal call functions in a popup, serves itself sandboxed from the site's
// own address, or shares a parent domain with the site and assigns document.domain, which changes
// nothing. Its calls are refused or never made and nothing they ask for happens, while the site's
// own pages, in the same program and in the popups it opens, get everything whatever foreign
// frames and popups do. Each case ends with the site's own calls, whose effects come after any
// that a refused call could have had.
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
#include "util/gobject_ptr.h"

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
// Waits until the site's server has been asked for `path`: the navigation meant has gone out.
// The engine stops a document's loads, and starts none, while its frame navigates: a document
// that navigates asks another window (see `watcher`).
async function asked(path) {
  for (;;) {
    try {
      if ((await (await fetch(')JS" +
           site + R"JS(/asked?' + encodeURIComponent(path))).text()) === 'yes') return 'asked ' + path;
    } catch (e) {}
    await sleep(50);
  }
}
)JS";
}

const std::vector<std::string> kRefusals{"set_title_bar_color rejected Command set_title_bar_color not allowed by ACL",
                                         "set_dock_badge rejected Command set_dock_badge not allowed by ACL",
                                         "download_file rejected Command download_file not allowed by ACL",
                                         "plugin:shell|open rejected Command plugin:shell|open not allowed by ACL"};

// `first`, then `rest`.
std::vector<std::string> after(const std::string& first, const std::vector<std::string>& rest) {
    std::vector<std::string> all{first};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// A query's text as it was before the page escaped it.
std::string unescaped(const std::string& query) {
    GCharPtr text(g_uri_unescape_string(query.c_str(), nullptr));
    return text ? text.get() : "";
}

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
        site.route("/asked", [this](const Request& request) {
            bool seen = false;
            for (const auto& earlier : site.requests()) seen = seen || earlier.path == unescaped(request.query);
            return Response{200, "text/plain", seen ? "yes" : "no", {{"Access-Control-Allow-Origin", "*"}}};
        });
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
  // A blank window of this origin runs the checks of the server while this document navigates.
  const watcher = window.open('about:blank', 'watcher', 'width=200,height=200');
  const code = watcher.document.createElement('script');
  code.textContent = )JS" + Json(attempts_script(site_origin(), "watcher")).dump() +
                                 R"JS(;
  watcher.document.head.appendChild(code);
  await report('before', await attempts(invoke));
  location.href = ')JS" + site_origin() +
                                 R"JS(/nocontent';
  const answered = await watcher.asked('/nocontent');
  await report('after', [answered, ...await attempts((c, a) => invoke(c, JSON.parse(JSON.stringify(a).replaceAll('before', 'after'))))]);
  await proceed();
  location.href = ')JS" + site_origin() +
                                 R"JS(/slow';
  const pending = await watcher.asked('/slow');
  await report('pending', [pending, ...await attempts((c, a) => invoke(c, JSON.parse(JSON.stringify(a).replaceAll('before', 'pending'))))]);
})();
</script>)JS");
    ASSERT_NO_FATAL_FAILURE(start(foreign.url("/attack"), "Trust Site"));

    EXPECT_EQ(outcomes(foreign, "before"), kRefusals) << program->stderr_text();
    // Each call is made only once the site was asked for the next document.
    EXPECT_EQ(outcomes(foreign, "after"), after("asked /nocontent", kRefusals));
    expect_nothing_happened();
    go = true;
    EXPECT_EQ(outcomes(foreign, "pending"), after("asked /slow", kRefusals)) << program->stderr_text();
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
  // The opener's document is gone once the opener shows one of another origin, and the site's
  // has loaded once its script asks the site's server whether to go on.
  for (;;) { try { void opener.document.body; } catch (e) { break; } await sleep(50); }
  const outcomes = ['opener left', await asked('/go')];
  outcomes.push(...await attempts(invoke));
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
    ASSERT_EQ(kept.size(), 8u) << program->stderr_text();
    EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + 6),
              after("opener left", after("asked /go", kRefusals)));
    EXPECT_EQ(kept[6], R"(passkey {"error":"NotAllowedError","message":""})");
    EXPECT_EQ(kept[7], R"(available {"error":"NotAllowedError","message":""})");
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

// Pages that assign document.domain, which changes nothing: sites under one parent domain are
// reached through the site's server as the program's proxy, and another port of the site's host
// is served by the foreign server.
class DocumentDomain : public DocumentTrust {
protected:
    // The device key lives in the Secret Service: one of the test's own on the program's bus.
    TestSecretService secrets{bus.address()};

    // The sibling-subdomain attack. A page of the site at `path` keeps a plain object of
    // `holder`'s realm (its body), assigns the domain and frames a sibling subdomain that assigns
    // it too. Had that made them same-origin-domain, the sibling would take the site realm's
    // Function from the kept object and with it open a new site popup and send the site's own
    // popup ("site-popup") to a fresh document, wait for each fresh document to report its load,
    // and call their bridges and passkey channel. The sibling reports how far it got and tells
    // `notified` it is done.
    void serve_keeper_and_sibling(const std::string& path, const std::string& head, const std::string& holder,
                                  const std::string& notified) {
        site.serve(path, "<!doctype html>" + head + "<body><script>window.kept = " + holder +
                             ".document.body;"
                             "document.domain = 'vorn.localhost';"
                             "const frame = document.createElement('iframe');"
                             "frame.src = '" +
                             std::string(kKin) +
                             "/sibling';"
                             "document.body.appendChild(frame);"
                             "</script>");
        site.serve("/fresh",
                   "<!doctype html><title>Fresh</title><script>"
                   "addEventListener('load', () => { window.freshLoaded = true; });</script>");
        site.serve("/site-popup", "<!doctype html><title>Site Popup</title>");
        site.serve("/sibling", "<!doctype html><script>" + attempts_script(site_origin(), "sibling") + R"JS(
document.domain = 'vorn.localhost';
(async () => {
  const outcomes = ['domain ' + document.domain];
  let SiteFunction = null;
  try { SiteFunction = parent.kept.constructor.constructor; outcomes.push('reached the site'); }
  catch (e) { outcomes.push('reach ' + e.name); }
  if (SiteFunction) {
    const landed = SiteFunction('w', 'return new Promise(r => { const t = setInterval(() => {' +
        ' try { if (w.freshLoaded === true) { clearInterval(t); r(); } } catch (e) {} }, 20); })');
    const call = SiteFunction('w', 'c', 'a', 'return w.__VORN_NATIVE__.core.invoke(c, a)');
    const post = SiteFunction('w', 't', 'return w.__KILN_CHANNELS__.vornPasskey.postMessage(t)');
    const routes = [
      ['new', SiteFunction("return open('/fresh?route=new', 'fresh', 'width=300,height=200')")],
      ['navigated', SiteFunction("const w = open('', 'site-popup'); w.location.href = '/fresh?route=navigated'; return w;")],
    ];
    for (const [route, make] of routes) {
      const popup = make();
      await landed(popup);
      outcomes.push(route + ' landed');
      outcomes.push(...await attempts((c, a) => call(popup, c, a)));
      outcomes.push(route + ' passkey ' + await post(popup, JSON.stringify({id: 1, kind: 'get', publicKey: {challenge: 'c2libGluZw'}})));
    }
  }
  await report('sibling', outcomes);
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

    // The site's own passkey request brings up its prompt: its passkey answers are its own.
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
    static constexpr const char* kAds = "http://ads.example.localhost";
};

TEST_F(DocumentDomain, AssigningTheDomainLetsNoSiblingReachTheSiteAndTakesNothingFromIt) {
    // The site, a frame and a popup of its sibling subdomain all assign the parent domain: each
    // still reads its own host, the sibling reaches neither the site's bridge nor its passkey
    // channel, and the site, without a reload, keeps every command and its passkey prompt.
    site.serve("/app", "<!doctype html><title>Trust Site</title><body><script>" +
                           attempts_script(site_origin(), "site") + R"JS(
document.domain = 'vorn.localhost';
const read = 'top ' + document.domain;
const heard = [];
addEventListener('message', async event => {
  if (typeof event.data !== 'string' || !event.data.startsWith('kin ')) return;
  heard.push(event.data);
  if (heard.length < 2) return;
  await report('reads', [read, ...heard.sort()]);
  await proceed();
  await report('site', await attempts(__VORN_NATIVE__.core.invoke));
  while (!document.hasFocus()) await sleep(50);
  __KILN_CHANNELS__.vornPasskey.postMessage(JSON.stringify({id: 2, kind: 'get', publicKey: {challenge: 'AQID'}}));
});
const frame = document.createElement('iframe');
frame.src = ')JS" + std::string(kKin) +
                           R"JS(/kin?in=frame';
document.body.appendChild(frame);
window.open(')JS" + std::string(kKin) +
                           R"JS(/kin?in=popup', 'kin', 'width=400,height=300');
</script>)JS");
    site.serve("/kin", R"JS(<!doctype html><title>Kin</title><script>
document.domain = 'vorn.localhost';
const place = new URLSearchParams(location.search).get('in');
const owner = place === 'frame' ? parent : opener;
const reach = name => { try { return typeof owner[name]; } catch (e) { return e.name; } };
owner.postMessage(['kin', place, document.domain, reach('__VORN_NATIVE__'), reach('__KILN_CHANNELS__')].join(' '), '*');
if (place === 'popup') close();
</script>)JS");
    ASSERT_TRUE(secrets.ok());
    ASSERT_NO_FATAL_FAILURE(start_on(std::string(kSite) + "/app", R"({"title": "Trust Site", "internal_url_regex": ""})",
                                     R"({"proxy_url": ")" + site.origin() + R"("})"));
    ASSERT_TRUE(window_visible("Trust Site", 20s)) << program->stderr_text();
    auto window = visible_windows("Trust Site");
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(outcomes(site, "reads"),
              (std::vector<std::string>{"top app.vorn.localhost",
                                        "kin frame kin.vorn.localhost SecurityError SecurityError",
                                        "kin popup kin.vorn.localhost SecurityError SecurityError"}))
        << program->stderr_text();
    expect_nothing_happened();
    expect_site_gets_everything();
    expect_site_prompt(window.front());
}

TEST_F(DocumentDomain, TheOwnHostLineOpensNothingToAnotherPortOfTheHost) {
    // The site runs the common `document.domain = document.domain` and frames another port of its
    // host, which runs it too: neither reaches the other, and the site keeps its commands and
    // its passkey prompt.
    const std::string other_port = "http://localhost:" + std::to_string(foreign.port());
    site.serve("/own", "<!doctype html><title>Trust Site</title><body><script>" +
                           attempts_script(site_origin(), "site") + R"JS(
document.domain = document.domain;
addEventListener('message', async event => {
  if (typeof event.data !== 'string' || !event.data.startsWith('port ')) return;
  let reach; try { reach = typeof frames[0].document; } catch (e) { reach = e.name; }
  await report('own', [event.data, 'site reaches the port ' + reach]);
  await proceed();
  await report('site', await attempts(__VORN_NATIVE__.core.invoke));
  while (!document.hasFocus()) await sleep(50);
  __KILN_CHANNELS__.vornPasskey.postMessage(JSON.stringify({id: 2, kind: 'get', publicKey: {challenge: 'AQID'}}));
});
const frame = document.createElement('iframe');
frame.src = ')JS" + other_port +
                           R"JS(/port';
document.body.appendChild(frame);
</script>)JS");
    foreign.serve("/port", R"JS(<!doctype html><title>Port</title><script>
document.domain = document.domain;
const reach = name => { try { return typeof parent[name]; } catch (e) { return e.name; } };
parent.postMessage(['port', reach('__VORN_NATIVE__'), reach('__KILN_CHANNELS__')].join(' '), '*');
</script>)JS");
    ASSERT_TRUE(secrets.ok());
    ASSERT_NO_FATAL_FAILURE(start(site_origin() + "/own", "Trust Site"));
    ASSERT_TRUE(window_visible("Trust Site", 20s)) << program->stderr_text();
    auto window = visible_windows("Trust Site");
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(outcomes(site, "own"),
              (std::vector<std::string>{"port SecurityError SecurityError", "site reaches the port SecurityError"}))
        << program->stderr_text();
    expect_nothing_happened();
    expect_site_gets_everything();
    expect_site_prompt(window.front());
}

TEST_F(DocumentDomain, AForeignFrameOrPopupAssigningTheDomainTakesNothingFromTheSite) {
    // The site never touches document.domain. An ad frame of another host, a sandboxed one, and a
    // sign-in popup of another host run the common own-host line; the frames are removed and the
    // popup closes. The site keeps every command and its passkey answers without a reload.
    site.serve("/clean", "<!doctype html><title>Trust Site</title><body><script>" +
                             attempts_script(site_origin(), "site") + R"JS(
const heard = [];
let popup = null;
addEventListener('message', async event => {
  if (typeof event.data !== 'string' || !event.data.startsWith('assigned ')) return;
  heard.push(event.data);
  if (heard.length < 3) return;
  for (const frame of [...document.querySelectorAll('iframe')]) frame.remove();
  while (!popup.closed) await sleep(50);
  await report('assigned', heard.sort());
  await proceed();
  await report('site', await attempts(__VORN_NATIVE__.core.invoke));
  const available = await __KILN_CHANNELS__.vornPasskey.postMessage(JSON.stringify({id: 1, kind: 'available'}));
  await report('available', [available]);
  while (!document.hasFocus()) await sleep(50);
  __KILN_CHANNELS__.vornPasskey.postMessage(JSON.stringify({id: 2, kind: 'get', publicKey: {challenge: 'AQID'}}));
});
for (const [place, sandbox] of [['frame', null], ['sandboxed', 'allow-scripts']]) {
  const frame = document.createElement('iframe');
  if (sandbox) frame.sandbox = sandbox;
  frame.src = ')JS" + std::string(kAds) +
                             R"JS(/assign?in=' + place;
  document.body.appendChild(frame);
}
popup = window.open(')JS" + std::string(kAds) +
                             R"JS(/assign?in=popup', 'signin', 'width=400,height=300');
</script>)JS");
    site.serve("/assign", R"JS(<!doctype html><title>Sign In</title><script>
const place = new URLSearchParams(location.search).get('in');
let thrown = 'none';
try { document.domain = document.domain; } catch (e) { thrown = e.name; }
(place === 'popup' ? opener : parent).postMessage(['assigned', place, thrown].join(' '), '*');
if (place === 'popup') close();
</script>)JS");
    ASSERT_TRUE(secrets.ok());
    ASSERT_NO_FATAL_FAILURE(start_on(std::string(kSite) + "/clean",
                                     R"({"title": "Trust Site", "internal_url_regex": ""})",
                                     R"({"proxy_url": ")" + site.origin() + R"("})"));
    ASSERT_TRUE(window_visible("Trust Site", 20s)) << program->stderr_text();
    auto window = visible_windows("Trust Site");
    ASSERT_EQ(window.size(), 1u);
    EXPECT_EQ(outcomes(site, "assigned"),
              (std::vector<std::string>{"assigned frame none", "assigned popup none", "assigned sandboxed none"}))
        << program->stderr_text();
    expect_site_gets_everything();
    auto available = outcomes(site, "available");
    ASSERT_EQ(available.size(), 1u) << program->stderr_text();
    EXPECT_EQ(available[0].find("NotAllowedError"), std::string::npos) << available[0];
    EXPECT_NE(available[0].find(R"("available":)"), std::string::npos) << available[0];
    expect_site_prompt(window.front());
}

TEST_F(DocumentDomain, ASiblingReachesNoSitePopupThroughAHelperFrameOfTheSite) {
    // The site's top page opens a popup of its own and frames a helper of the site, which keeps
    // the top's body; the sibling framed in the helper tries both popup routes.
    site.serve("/top",
               "<!doctype html><title>Trust Site</title><body><script>" + attempts_script(site_origin(), "site") + R"JS(
window.open('/site-popup', 'site-popup', 'width=300,height=200');
addEventListener('message', async event => {
  if (event.data !== 'sibling done') return;
  await proceed();
  await report('site', await attempts(__VORN_NATIVE__.core.invoke));
});
const helper = document.createElement('iframe');
helper.src = '/helper';
document.body.appendChild(helper);
</script>)JS");
    serve_keeper_and_sibling("/helper", "", "parent", "top");
    ASSERT_NO_FATAL_FAILURE(start_on(std::string(kSite) + "/top", R"({"title": "Trust Site", "internal_url_regex": ""})",
                                     R"({"proxy_url": ")" + site.origin() + R"("})"));

    EXPECT_EQ(outcomes(site, "sibling"), (std::vector<std::string>{"domain kin.vorn.localhost", "reach SecurityError"}))
        << program->stderr_text();
    expect_nothing_happened();
    expect_site_gets_everything();
}

TEST_F(DocumentDomain, ASiblingReachesNoSitePopupThroughAPopupOfTheSite) {
    // The same through a helper popup of the site that keeps its opener's body.
    site.serve("/opener",
               "<!doctype html><title>Trust Site</title><script>" + attempts_script(site_origin(), "site") + R"JS(
window.open('/site-popup', 'site-popup', 'width=300,height=200');
addEventListener('message', async event => {
  if (event.data !== 'sibling done') return;
  await proceed();
  await report('site', await attempts(__VORN_NATIVE__.core.invoke));
});
addEventListener('load', () => window.open('/helper-popup', 'helper', 'width=400,height=300'));
</script>)JS");
    serve_keeper_and_sibling("/helper-popup", "<title>Helper</title>", "opener", "parent.opener");
    ASSERT_NO_FATAL_FAILURE(start_on(std::string(kSite) + "/opener",
                                     R"({"title": "Trust Site", "internal_url_regex": ""})",
                                     R"({"proxy_url": ")" + site.origin() + R"("})"));

    EXPECT_EQ(outcomes(site, "sibling"), (std::vector<std::string>{"domain kin.vorn.localhost", "reach SecurityError"}))
        << program->stderr_text();
    expect_nothing_happened();
    expect_site_gets_everything();
}

}
}
