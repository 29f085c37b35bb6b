// The initialization scripts of a window in the real engine: order, frames, the bridge alias
// and the built-in user script's export frame.
#include <gtest/gtest.h>

#include "app/state/multi_window_state.h"
#include "app/window/build_window.h"
#include "app/window/injection.h"
#include "app/window/windows.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// A page with a same-origin and a cross-origin frame; each frame posts what it sees.
std::string framed_page(const std::string& other_frame_url) {
    // The top page collects every 'frame-report' message into window.reports. It embeds its own
    // /frame and the frame at other_frame_url.
    return "<!doctype html><html><head><script>"
           "window.reports = [];"
           "addEventListener('message', function (e) {"
           "  if (e.data && e.data.kind === 'frame-report') reports.push(e.data); });"
           "</script></head><body><iframe src='/frame'></iframe><iframe src='" +
           other_frame_url + "'></iframe></body></html>";
}

// Each frame posts to its parent what it sees: its origin, whether vornConfig exists and its url,
// the bridge and internals globals, the user script's marker and the __order list. Missing globals
// show up as "undefined" or null.
const char* frame_page =
    "<!doctype html><script>"
    "parent.postMessage({kind: 'frame-report', origin: location.origin,"
    "  config: typeof window.vornConfig, url: window.vornConfig ? window.vornConfig.url : null,"
    "  native: typeof window.__VORN_NATIVE__, internals: typeof window.__KILN_INTERNALS__,"
    "  user: typeof window.__userSaw, order: window.__order || null}, '*');"
    "</script>";

// Two loopback servers on separate ports, so separate origins. The members are built before the
// constructor body, which lets site's page embed other's /frame address.
struct TwoOrigins {
    LoopbackServer site, other;
    TwoOrigins() {
        site.serve("/", framed_page(other.url("/frame")));
        site.serve("/frame", frame_page);
        other.serve("/frame", frame_page);
        other.serve("/", "<!doctype html><p>elsewhere</p>");
    }
};

// Waits up to five seconds for both frames to report. It then sorts the reports by origin, so the
// string does not depend on which frame loaded first.
Result<std::string> frame_reports(WebKitWebView* view) {
    if (!run_until([&] { return eval_text(view, "reports.length") == "2"; }, 5s))
        return Err{std::string("the frames did not report")};
    return eval_in(view, "JSON.stringify(reports.sort(function (a, b) { return a.origin < b.origin ? -1 : 1; }))");
}

// Puts the multi-window state into the app with this configuration, then builds the window through
// create_main_window under the label "vorn".
kiln::Window main_window(const kiln::App& app, const config::VornConfig& config) {
    auto framework = framework_config();
    app.emplace<state::MultiWindowState>(framework, config);
    auto window = window::create_main_window(app, config, framework, "vorn");
    EXPECT_TRUE(window.ok()) << window.error();
    return *window;
}

TEST(Injection, ConfigurationInEveryFrameBridgeAndUserScriptInTheMainFrameOnly) {
    ASSERT_TRUE(ensure_gtk());
    TwoOrigins origins;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // The user script records what it sees when it runs. The alias name is split in two so
        // that the script's own text never contains it; the BridgeAlias test shows that a script
        // naming it gets the alias, and here it must stay undefined.
        auto config = site_config(origins.site.url("/"), [](config::WindowConfig&, config::VornConfig& c) {
            c.user_script =
                "window.__userSaw = {config: typeof window.vornConfig, native: typeof window.__VORN_NATIVE__,"
                " toast: window.__vornToastInstalled === true, alias: typeof window['__KI' + 'LN__']};";
        });
        auto window = main_window(app, config);
        ASSERT_TRUE(wait_loaded(window.webview()));
        // The user script saw the configuration, the bridge and the toast flag already installed,
        // and no alias.
        EXPECT_EQ(*eval_in(window.webview(), "JSON.stringify(window.__userSaw)"),
                  "\"{\\\"config\\\":\\\"object\\\",\\\"native\\\":\\\"object\\\",\\\"toast\\\":true,"
                  "\\\"alias\\\":\\\"undefined\\\"}\"");
        // Inside the page, vornConfig.url is the configured site root.
        EXPECT_EQ(*eval_in(window.webview(), "vornConfig.url"), "\"" + origins.site.url("/") + "\"");

        auto reports = frame_reports(window.webview());
        ASSERT_TRUE(reports.ok()) << reports.error();
        // Both frames, the cross-origin one included, get the configuration but no bridge.
        for (const auto* server : {&origins.site, &origins.other}) {
            // The expected fragment for one frame: the configuration object carrying the site's
            // root url, and no bridge, internals, user-script marker or order. The same-origin
            // frame and the cross-origin frame must each match it.
            std::string report = "\\\"origin\\\":\\\"" + server->origin() +
                                 "\\\",\\\"config\\\":\\\"object\\\",\\\"url\\\":\\\"" + origins.site.url("/") +
                                 "\\\",\\\"native\\\":\\\"undefined\\\",\\\"internals\\\":\\\"undefined\\\","
                                 "\\\"user\\\":\\\"undefined\\\",\\\"order\\\":null}";
            EXPECT_NE(reports->find(report), std::string::npos) << *reports;
        }
    });
}

TEST(Injection, FrameworkKeepsTheOrderAndTheFramesOfEveryScript) {
    ASSERT_TRUE(ensure_gtk());
    TwoOrigins origins;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // Find, the transparent title bar and a user script naming the alias are all set, so the
        // list from window_scripts is the one for this configuration.
        auto config = site_config(origins.site.url("/"), [](config::WindowConfig& w, config::VornConfig& c) {
            w.enable_find = true;
            w.transparent_title_bar = true;
            c.user_script = "window.__KILN__;";
        });
        // Each script replaced by a stub that records its position.
        auto scripts = window::window_scripts(config, false);
        kiln::WindowBuilder window_builder(app, "vorn", kiln::WebviewUrl::external(origins.site.url("/")));
        std::string main_order, frame_order;
        // Each real script is swapped for a stub that pushes its index. main_order lists every
        // index, and frame_order lists only those registered for all frames. For example, flags
        // [true, false, true] give main "0,1,2" and frame "0,2".
        for (size_t i = 0; i < scripts.size(); ++i) {
            auto position = std::to_string(i);
            window_builder.initialization_script("(window.__order = window.__order || []).push(" + position + ");",
                                                 scripts[i].all_frames);
            main_order += (main_order.empty() ? "" : ",") + position;
            if (scripts[i].all_frames) frame_order += (frame_order.empty() ? "" : ",") + position;
        }
        auto window = window_builder.build();
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(wait_loaded(window->webview()));
        // In the main frame, the stubs ran in the order they were registered.
        EXPECT_EQ(*eval_in(window->webview(), "JSON.stringify(window.__order)"), "\"[" + main_order + "]\"");
        auto reports = frame_reports(window->webview());
        ASSERT_TRUE(reports.ok()) << reports.error();
        // Each frame report ends with its order list. The second find starts one past the first
        // match, so both frames must carry the same list.
        std::string expected = "\\\"order\\\":[" + frame_order + "]}";
        auto first = reports->find(expected);
        EXPECT_NE(first, std::string::npos) << *reports;
        EXPECT_NE(reports->find(expected, first + 1), std::string::npos) << *reports;
    });
}

// Polls for up to ten seconds until the view has stopped loading and its URI, checked for null
// first, starts with prefix.
bool wait_address(WebKitWebView* view, const std::string& prefix) {
    return run_until(
        [&] {
            const char* uri = webkit_web_view_get_uri(view);
            return !webkit_web_view_is_loading(view) && uri && g_str_has_prefix(uri, prefix.c_str());
        },
        10s);
}

TEST(Injection, BridgeAliasFollowsTheUserScriptAndTheEntryKind) {
    ASSERT_TRUE(ensure_gtk());
    TwoOrigins origins;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto framework = framework_config();
        auto build = [&](const std::string& label, const config::VornConfig& config) {
            window::WindowRequest request{kiln::WebviewUrl::app(config.windows.front().url), std::nullopt, label, false};
            auto built = window::build_window(app, config, framework, request);
            EXPECT_TRUE(built.ok()) << built.error();
            return *built;
        };
        // Yields "object" only when the alias is the very same object as the bridge, and false
        // otherwise.
        const char* alias_is_bridge = "window.__KILN__ === window.__VORN_NATIVE__ && typeof window.__KILN__";

        // A user script that names the global only in a comment still gets it.
        auto commented = build("vorn-1",
                               site_config(origins.site.url("/"), [](config::WindowConfig&, config::VornConfig& c) {
                                   // The global is named only inside a comment, and that is enough
                                   // for the window to get the alias.
                                   c.user_script = "// written for window.__KILN__\nwindow.__userRan = true;";
                               }));
        ASSERT_TRUE(wait_loaded(commented.webview()));
        // The alias exposes the same current-window object as the bridge.
        EXPECT_EQ(*eval_in(commented.webview(), alias_is_bridge), "\"object\"");
        EXPECT_EQ(*eval_in(commented.webview(),
                           "__KILN__.window.getCurrentWindow() === __VORN_NATIVE__.window.getCurrentWindow()"),
                  "true");

        // A "web" entry whose user script never names it: no alias.
        auto plain = build("vorn-2",
                           site_config(origins.site.url("/"), [](config::WindowConfig&, config::VornConfig& c) {
                               c.user_script = "window.__userRan = true;";
                           }));
        ASSERT_TRUE(wait_loaded(plain.webview()));
        // No alias here, while the user script still ran.
        EXPECT_EQ(*eval_in(plain.webview(), "typeof window.__KILN__ + ' ' + window.__userRan"), "\"undefined true\"");

        // A "local" entry: only the application's own pages get it.
        auto local = build("vorn-3", site_config("index.html", [](config::WindowConfig& w, config::VornConfig& c) {
                               w.url_type = "local";
                               c.user_script = "window.__userRan = true;";
                           }));
        ASSERT_TRUE(wait_address(local.webview(), "kiln://localhost/"));
        // On the application's own page the alias is the bridge.
        EXPECT_EQ(*eval_in(local.webview(), alias_is_bridge), "\"object\"");
        // After moving to another origin, the alias is gone but the user script still runs.
        ASSERT_TRUE(local.navigate(origins.other.url("/")).ok());
        ASSERT_TRUE(wait_address(local.webview(), origins.other.origin()));
        EXPECT_EQ(*eval_in(local.webview(), "typeof window.__KILN__ + ' ' + window.__userRan"), "\"undefined true\"");
    });
}

// Seven forms. a, b and c post to download addresses: b spells the method in capitals and c adds a
// query. d posts to a preview address, e uses GET, f has its own target, and g matches a but is
// submitted with requestSubmit.
const char* exports_page =
    "<!doctype html><body>"
    "<form id='a' method='post' action='/api/projects/p1/exports/e1/download'><input name='k' value='1'></form>"
    "<form id='b' method='POST' action='/api/projects/p2/exports/e2/download'></form>"
    "<form id='c' method='post' action='/api/projects/p3/exports/e3/download?fresh=1'></form>"
    "<form id='d' method='post' action='/api/projects/p1/exports/e1/preview'></form>"
    "<form id='e' method='get' action='/api/projects/p1/exports/e1/download'></form>"
    "<form id='f' method='post' action='/api/projects/p1/exports/e1/download' target='_self'></form>"
    "<form id='g' method='post' action='/api/projects/p1/exports/e1/download'></form>"
    "</body>";

TEST(Injection, BuiltInUserScriptRoutesProgrammaticExportSubmissionsIntoOneHiddenFrame) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer site, other;
    // Both servers serve the same page and download addresses, so the last step can compare the
    // other origin.
    for (auto* server : {&site, &other}) {
        server->serve("/exports", exports_page);
        for (const char* path : {"/api/projects/p1/exports/e1/download", "/api/projects/p2/exports/e2/download",
                                 "/api/projects/p3/exports/e3/download"})
            server->serve(path, "<!doctype html><p>export</p>");
    }
    // Counts only the POST requests that reached the site server.
    auto posts = [&] {
        int count = 0;
        for (const auto& request : site.requests())
            if (request.method == "POST") ++count;
        return count;
    };
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // Started on the export page itself: a navigation right after the build raced the
        // first load under load.
        auto window = main_window(app, site_config(site.url("/exports")));
        ASSERT_TRUE(wait_address(window.webview(), site.url("/exports")));
        auto* view = window.webview();

        // One submission after the other: while the first response is still loading, the engine
        // drops a second submission into the same frame.
        ASSERT_TRUE(
            eval_in(view,
                    "window.frameLoads = 0; a.submit();"
                    "document.querySelector('iframe').addEventListener('load', function () { frameLoads++; }); 0")
                .ok());
        // b is submitted only after a's answer has loaded in the frame.
        EXPECT_TRUE(run_until([&] { return eval_text(view, "frameLoads") == "1"; }, 5s));
        EXPECT_EQ(posts(), 1);
        // Checks for one iframe whose name has the fixed prefix plus 36 hex digits or dashes. Both
        // forms must target that frame, and it must be sandboxed with allow-downloads, hidden and
        // a child of the body.
        auto first = eval_in(
            view,
            "b.submit();"
            "var frames = document.querySelectorAll('iframe');"
            "JSON.stringify({count: frames.length, named: /^lystrand-export-[0-9a-f-]{36}$/.test(frames[0].name),"
            " same: a.target === frames[0].name && b.target === frames[0].name,"
            " sandbox: frames[0].getAttribute('sandbox'), display: frames[0].style.display,"
            " inBody: frames[0].parentNode === document.body})");
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_EQ(*first,
                  "\"{\\\"count\\\":1,\\\"named\\\":true,\\\"same\\\":true,\\\"sandbox\\\":\\\"allow-downloads\\\","
                  "\\\"display\\\":\\\"none\\\",\\\"inBody\\\":true}\"");
        // Each routed submission still reaches the server as a POST.
        EXPECT_TRUE(run_until([&] { return posts() == 2; }, 5s)) << posts();
        // Its answer has loaded in the frame, and the page stayed where it was.
        EXPECT_TRUE(run_until([&] { return eval_text(view, "frameLoads") == "2"; }, 5s));
        // The window itself stayed on the export page.
        EXPECT_EQ(*window.url(), site.url("/exports"));

        // A frame taken out of the document is replaced by a new one.
        auto second = eval_in(view,
                              "var old = document.querySelector('iframe').name;"
                              "document.querySelector('iframe').remove(); c.submit();"
                              "var now = document.querySelectorAll('iframe');"
                              "now.length + ' ' + (now[0].name !== old) + ' ' + (c.target === now[0].name)");
        EXPECT_EQ(*second, "\"1 true true\"");
        EXPECT_TRUE(run_until([&] { return posts() == 3; }, 5s)) << posts();

        // Other addresses, other methods, forms with a target and a user's own submission stay as
        // they are; the last of them navigates the window.
        auto untouched = eval_in(
            view,
            "var before = document.querySelectorAll('iframe').length;"
            "d.submit(); e.submit(); f.submit(); g.requestSubmit();"
            "[d.target, e.target, f.target, g.target, document.querySelectorAll('iframe').length - before]"
            ".join('|')");
        // The joined list reads d, e, f and g's targets, then the count of added frames. Only f
        // keeps its own '_self', and no frame was added.
        EXPECT_EQ(*untouched, "\"||_self||0\"");
        // One of these submissions moves the window away from the export page.
        ASSERT_TRUE(run_until([&] { return window.url().ok() && *window.url() != site.url("/exports"); }, 5s));

        // A page of another origin than the configured address keeps the engine's submit.
        ASSERT_TRUE(window.navigate(other.url("/exports")).ok());
        ASSERT_TRUE(wait_address(window.webview(), other.url("/exports")));
        // On the other origin, submit is still the engine's native function.
        EXPECT_EQ(*eval_in(view, "HTMLFormElement.prototype.submit.toString().indexOf('[native code]') >= 0"), "true");
    });
}

}
}
