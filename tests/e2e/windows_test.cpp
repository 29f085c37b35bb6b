// The built program's windows: what the page of the configured site may call, what a foreign
// frame sees, and a popup the page opens and closes again.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

std::string test_app() { return std::getenv("VORN_TEST_APP"); }

std::string site_page(const std::string& frame_url) {
    return "<!doctype html><title>Bridge Site</title><iframe src='" + frame_url +
           "'></iframe><script>"
           "async function attempt(f) {"
           "  try { return 'ok:' + JSON.stringify(await f()); }"
           "  catch (e) { return 'error:' + (e && e.message ? e.message : String(e)); } }"
           "addEventListener('load', async function () {"
           "  var n = window.__VORN_NATIVE__;"
           "  var results = [await attempt(function () { return n.core.invoke('set_zoom', {percent: 110}); }),"
           "    await attempt(function () { return n.core.invoke('plugin:window|set_title', {label: 'vorn', value: "
           "'x'}); }),"
           "    await attempt(function () { return n.window.getCurrentWindow().isFullscreen(); })];"
           "  await fetch('/report?main=' + encodeURIComponent(results.join('|')));"
           "  window.open('/popup', '_blank', 'width=420,height=320');"
           "});</script>";
}

const char* popup_page =
    "<!doctype html><script>addEventListener('load', async function () {"
    "  var label = window.__KILN_INTERNALS__ ? __KILN_INTERNALS__.metadata.currentWindow.label : 'none';"
    "  await fetch('/report?popup=' + encodeURIComponent(label + ',' + typeof window.vornConfig));"
    "  setTimeout(function () { window.close(); }, 1500);"
    "});</script>";

const char* frame_page =
    "<!doctype html><script>"
    "fetch('/report?frame=' + [typeof window.vornConfig, typeof window.__VORN_NATIVE__,"
    "  typeof window.__KILN_INTERNALS__].join(','));"
    "</script>";

std::optional<std::string> report(const LoopbackServer& server, const std::string& key,
                                  std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto& request : server.requests()) {
            if (request.path != "/report" || !request.query.starts_with(key + "=")) continue;
            char* value = g_uri_unescape_string(request.query.substr(key.size() + 1).c_str(), nullptr);
            std::string text = value ? value : "";
            g_free(value);
            return text;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::vector<std::string> new_windows(const std::string& title, const std::vector<std::string>& before) {
    std::vector<std::string> fresh;
    for (const auto& id : visible_windows(title))
        if (std::find(before.begin(), before.end(), id) == before.end()) fresh.push_back(id);
    return fresh;
}

TEST(Windows, ConfiguredSiteCallsItsCommandsForeignFramesGetNoBridgeAndPopupsComeAndGo) {
    LoopbackServer site, other;
    for (auto* server : {&site, &other}) server->serve("/report", "", "text/plain");
    other.serve("/frame", frame_page);
    site.serve("/", site_page(other.url("/frame")));
    site.serve("/popup", popup_page);

    // Other tests may show windows on the same display: only the ones that appear count.
    const std::string host_title = "^127\\.0\\.0\\.1$";
    auto before = visible_windows(host_title);
    TempFolder home;
    // Its own instance, whatever else runs on the session bus. The loopback site is the site
    // itself (by host), so its sized popup stays in the application.
    auto config = app_config_for(site.url("/"),
                                 R"({"title": "Bridge Site", "new_window": false, "internal_url_regex": ""})",
                                 R"({"multi_instance": true})");
    Program program(test_app(), test_app_args(home, config), home.path());
    ASSERT_TRUE(window_visible("Bridge Site", 10s)) << program.stderr_text();

    EXPECT_EQ(report(site, "main", 10s), "ok:null|error:Command plugin:window|set_title not allowed by ACL|ok:false");
    EXPECT_EQ(report(other, "frame", 10s), "object,undefined,undefined");

    // The sized popup opens visible, titled with the site's host, then its page closes it.
    EXPECT_EQ(report(site, "popup", 10s), "vorn-popup-1,object");
    std::vector<std::string> popups;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (popups.empty() && std::chrono::steady_clock::now() < deadline) {
        popups = new_windows(host_title, before);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(popups.size(), 1u) << program.stderr_text();
    // A search can miss a window while others come and go, so gone means gone for half a second.
    int absent = 0;
    deadline = std::chrono::steady_clock::now() + 8s;
    while (absent < 5 && std::chrono::steady_clock::now() < deadline) {
        absent = new_windows(host_title, before).empty() ? absent + 1 : 0;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(absent, 5);
    EXPECT_TRUE(program.running());
    EXPECT_TRUE(window_visible("Bridge Site", 2s));
}

}
}
