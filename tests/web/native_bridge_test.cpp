// window.__VORN_NATIVE__ in the real engine: its shape, that pages cannot change it, what it
// sends, and which commands the access control lets through from which origin.
#include <gtest/gtest.h>

#include "app/invoke/dispatcher.h"
#include "app/startup/setup_app.h"
#include "app/state/startup_revealed.h"
#include "framework/builder.h"
#include "framework/context/context.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Returns a fresh copy of the bridge asset on each call, so callers may append to it or pass it by
// value into a fixture.
std::string bridge_script() { return std::string(assets::text("scripts/bridge.js")); }

// An internal page object that records what the bridge hands it.
const char* recording_internals =
    "window.__calls = [];"
    "window.__KILN_INTERNALS__ = {"
    "  invoke: function (command, args, options) {"
    "    __calls.push(command + ' ' + JSON.stringify(args) + ' ' + (args ? Object.keys(args).join(',') : '-')"
    "                 + (options === undefined ? '' : ' ' + JSON.stringify(options)));"
    "    return Promise.resolve('answer to ' + command);"
    "  },"
    "  metadata: {currentWindow: {label: 'vorn-popup-7'}}"
    "};";

// The recorder logs each call as the command, its arguments as JSON, their own keys (or "-"
// without arguments) and the options only when some were passed. The key list tells an absent key
// from one holding undefined, which JSON alone hides: setFullscreen() logs keys "label", while
// setFullscreen(false) logs "label,value".
TEST(NativeBridge, SendsEachCallUnderItsCommandWithTheWindowLabel) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    // Both scripts run in the top frame, the recording object first, so it is in place before the
    // first call.
    WebFixture page({{recording_internals, Frames::Top}, {bridge_script(), Frames::Top}});
    ASSERT_TRUE(page.load(server.url("/")));
    auto answers = page.js_async(
        "const w = __VORN_NATIVE__.window.getCurrentWindow();"
        "const answers = [await w.setFullscreen(false), await w.setFullscreen()];"
        "await w.setFullscreen(true); await w.close(); await w.startDragging(); await w.isFullscreen();"
        "await w.toggleMaximize(); await w.maximize(); await w.minimize(); await w.setResizable(false);"
        "await w.theme();"
        "answers.push(await __VORN_NATIVE__.shell.open('https://127.0.0.1/doc', 'viewer'));"
        "answers.push(await __VORN_NATIVE__.core.invoke('set_zoom', {percent: 110}, {headers: {a: 1}}));"
        "return answers;");
    // Only four results are collected. Each is the value the recorder's promise resolved with, so
    // the bridge hands the internal answer back unchanged.
    EXPECT_EQ(answers,
              "[\"answer to plugin:window|set_fullscreen\",\"answer to plugin:window|set_fullscreen\","
              "\"answer to plugin:shell|open\",\"answer to set_zoom\"]");
    // Both sides pass through the page's own JSON.stringify with the same indent, so quoting and
    // escaping match without building the expected text in C++.
    EXPECT_EQ(page.js("JSON.stringify(__calls, null, 1)"),
              page.js("JSON.stringify(["
                      "'plugin:window|set_fullscreen {\"label\":\"vorn-popup-7\",\"value\":false} label,value',"
                      "'plugin:window|set_fullscreen {\"label\":\"vorn-popup-7\"} label',"
                      "'plugin:window|set_fullscreen {\"label\":\"vorn-popup-7\",\"value\":true} label,value',"
                      "'plugin:window|close {\"label\":\"vorn-popup-7\"} label',"
                      "'plugin:window|start_dragging {\"label\":\"vorn-popup-7\"} label',"
                      "'plugin:window|is_fullscreen {\"label\":\"vorn-popup-7\"} label',"
                      "'plugin:window|toggle_maximize {\"label\":\"vorn-popup-7\"} label',"
                      "'plugin:window|maximize {\"label\":\"vorn-popup-7\"} label',"
                      "'plugin:window|minimize {\"label\":\"vorn-popup-7\"} label',"
                      "'plugin:window|set_resizable {\"label\":\"vorn-popup-7\",\"value\":false} label,value',"
                      "'plugin:window|theme {\"label\":\"vorn-popup-7\"} label',"
                      "'plugin:shell|open {\"path\":\"https://127.0.0.1/doc\",\"with\":\"viewer\"} path,with',"
                      "'set_zoom {\"percent\":110} percent {\"headers\":{\"a\":1}}'"
                      "], null, 1)"));

    // Without the label's path in the metadata the label is undefined, but still a key.
    page.js("window.__calls = []; delete __KILN_INTERNALS__.metadata; 0");
    // The returned 0 only gives the script a plain result; the call is judged by what the recorder
    // logged.
    page.js_async("await __VORN_NATIVE__.window.getCurrentWindow().minimize(); return 0;");
    // JSON.stringify drops a key whose value is undefined, so the arguments print as {} while
    // Object.keys still lists label.
    EXPECT_EQ(page.js("__calls[0]"), "\"plugin:window|minimize {} label\"");
}

// While the internal object is missing, or its invoke is not a function, every entry point rejects
// with a real Error carrying one fixed message.
TEST(NativeBridge, WithoutTheInternalObjectEveryCallRejects) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    WebFixture page({{bridge_script(), Frames::Top}});
    ASSERT_TRUE(page.load(server.url("/")));
    // CALL is a placeholder for the expression under test. The script returns 'resolved' if the
    // call settles well, else a pair: whether the reason is an Error, and its message.
    const std::string rejection =
        "try { await (CALL); return 'resolved'; }"
        "catch (e) { return [e instanceof Error, e.message]; }";
    auto call = [&](const std::string& expression) {
        auto body = rejection;
        // Replaces the first CALL only, 4 being its length; the template holds it once.
        body.replace(body.find("CALL"), 4, expression);
        return page.js_async(body);
    };
    const std::string unavailable = "[true,\"[Vorn] native bridge unavailable\"]";
    EXPECT_EQ(call("__VORN_NATIVE__.core.invoke('set_zoom', {percent: 100})"), unavailable);
    EXPECT_EQ(call("__VORN_NATIVE__.window.getCurrentWindow().close()"), unavailable);
    EXPECT_EQ(call("__VORN_NATIVE__.shell.open('https://127.0.0.1/')"), unavailable);
    // An internal object whose invoke is not callable counts as missing.
    page.js("window.__KILN_INTERNALS__ = {invoke: 'not a function'}; 0");
    EXPECT_EQ(call("__VORN_NATIVE__.core.invoke('set_zoom', {})"), unavailable);
    // The internal object is looked up on every call.
    page.js("window.__KILN_INTERNALS__ = {invoke: function (c) { return Promise.resolve('late ' + c); }}; 0");
    // The same bridge object, built before this function existed, now resolves, so nothing about
    // the internal object was kept from load time.
    EXPECT_EQ(call("__VORN_NATIVE__.core.invoke('set_zoom', {})"), "\"resolved\"");
}

// The application with the access control of the generated context and the real command
// handler; the setup hook adds the configured origin's grant.
kiln::Builder app_builder() {
    // Access control comes from the generated context. If generating it fails, the test is marked
    // failed and the builder carries no access control.
    kiln::Builder builder;
    auto context = kiln::generate_context();
    EXPECT_TRUE(context.ok()) << context.error();
    if (context.ok()) builder.access_control(context->make_acl());
    // The real command handler; a test may later replace it with a wrapper that still delegates to
    // it.
    builder.invoke_handler(invoke::invoke_handler);
    return builder;
}

kiln::Window start_app_window(const kiln::App& app, const config::VornConfig& config) {
    // start_hidden keeps the window from being shown, while setup still creates it and loads its
    // page.
    startup::SetupValues values{framework_config(), config, "", state::make_startup_revealed()};
    values.start_hidden = true;
    auto setup = startup::setup_app(app, values);
    EXPECT_TRUE(setup.ok()) << setup.error();
    // The test expects setup_app to have made the window labelled vorn.
    auto window = app.get_window("vorn");
    EXPECT_TRUE(window.has_value());
    // Waiting for the load means the page is ready before a test calls into it.
    EXPECT_TRUE(wait_loaded(window->webview()));
    return *window;
}

// Runs in the real application window, so this checks the bridge as setup installs it, not a
// fixture copy.
TEST(NativeBridge, PagesCannotReplaceDeleteOrChangeIt) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><p>page</p>");
    auto builder = app_builder();
    run_app(builder, [&](kiln::App app) {
        auto* view = start_app_window(app, site_config(server.url("/"))).webview();
        // Each change is tried inside attempt because writes to frozen or non-configurable
        // properties may throw or fail quietly, depending on the script's mode; only the outcome
        // is checked. deleted=false means the same object is still there, redefined=false means
        // defineProperty threw, and label must not exist on the window object at all.
        auto checks = call_async_in(
            view,
            "const b = window.__VORN_NATIVE__, w = b.window.getCurrentWindow();"
            "const out = {};"
            "const attempt = (f) => { try { f(); } catch (e) {} };"
            "attempt(() => { window.__VORN_NATIVE__ = {}; });"
            "out.assigned = window.__VORN_NATIVE__ === b;"
            "attempt(() => { delete window.__VORN_NATIVE__; });"
            "out.deleted = window.__VORN_NATIVE__ !== b;"
            "try { Object.defineProperty(window, '__VORN_NATIVE__', {value: 1}); out.redefined = true; }"
            "catch (e) { out.redefined = false; }"
            "out.enumerable = Object.keys(window).indexOf('__VORN_NATIVE__') >= 0;"
            "attempt(() => { b.core = null; }); attempt(() => { b.extra = 1; });"
            "attempt(() => { b.core.invoke = null; });"
            "attempt(() => { b.window.getCurrentWindow = null; });"
            "attempt(() => { b.shell.open = null; }); attempt(() => { w.close = null; });"
            "attempt(() => { w.label = 'other'; });"
            "out.frozen = [b, b.core, b.window, b.shell, w].every(Object.isFrozen);"
            "out.intact = typeof b.core.invoke === 'function' && typeof b.shell.open === 'function'"
            "  && typeof w.close === 'function' && !('extra' in b) && !('label' in w);"
            "out.same = b.window.getCurrentWindow() === b.window.getCurrentWindow();"
            "out.methods = Object.keys(w).sort().join(',');"
            "out.members = Object.keys(b).join(',');"
            "return Object.keys(out).sort().map((k) => k + '=' + out[k]).join(' ');");
        ASSERT_TRUE(checks.ok()) << checks.error();
        // Keys are sorted so the text is stable. members keeps the object's own order, while
        // methods lists the nine window commands sorted.
        EXPECT_EQ(*checks,
                  "\"assigned=true deleted=false enumerable=false frozen=true intact=true members=core,window,shell "
                  "methods=close,isFullscreen,maximize,minimize,setFullscreen,setResizable,startDragging,theme,"
                  "toggleMaximize redefined=false same=true\"");
        // A second run of the script in the same document leaves the first object in place.
        auto rerun = eval_in(view, "const before = window.__VORN_NATIVE__;" + bridge_script() +
                                       "; window.__VORN_NATIVE__ === before");
        // On failure the error text is compared instead, so the mismatch shows why evaluation
        // failed.
        EXPECT_EQ(rerun.ok() ? *rerun : rerun.error(), "true");
        // getCurrentWindow hands back one shared object each time, not a new one per call.
        EXPECT_EQ(eval_text(view,
                            "__VORN_NATIVE__.window.getCurrentWindow() === __VORN_NATIVE__.window.getCurrentWindow()"),
                  "true");
    });
}

// Evaluates a call and reduces its outcome to JSON text: {"ok":value} when it resolves,
// {"error":String(reason)} when it rejects. A failure of the evaluation itself comes back in angle
// brackets, which can never equal either form.
std::string settle(WebKitWebView* view, const std::string& call) {
    auto result = call_async_in(view,
                                "try { return {ok: await (" + call + ")}; } catch (e) { return {error: String(e)}; }");
    return result.ok() ? *result : "<" + result.error() + ">";
}

// Runs against the real access control. It checks refusals by name, the grants for the configured
// origin, and that the same window loses those grants after navigating elsewhere.
TEST(NativeBridge, AccessControlAllowsTheConfiguredOriginItsCommandsOnly) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer site, other;
    site.serve("/", "<!doctype html><p>site</p>");
    other.serve("/", "<!doctype html><p>other</p>");
    auto builder = app_builder();
    std::vector<std::string> handled;  // every name the application's handler was given
    // Replaces the handler set by app_builder with one that records each command name and then
    // delegates to the real handler, so refusals can be shown to happen before it.
    builder.invoke_handler([&handled](const kiln::Invoke& call) {
        handled.push_back(call.command);
        return invoke::invoke_handler(call);
    });
    run_app(builder, [&](kiln::App app) {
        auto window = start_app_window(app, site_config(site.url("/")));
        auto* view = window.webview();
        const std::string current = "__VORN_NATIVE__.window.getCurrentWindow()";

        // Names that no manifest lists are refused like any other name nothing grants, before
        // the application's handler or a plugin sees them.
        for (const char* unlisted : {"no_such_command", "plugin:window|no_such_command", "plugin:nothing|x"})
            EXPECT_EQ(settle(view, std::string("__VORN_NATIVE__.core.invoke('") + unlisted + "', {})"),
                      std::string("{\"error\":\"Command ") + unlisted + " not allowed by ACL\"}");
        // None of the three refused names reached the application's handler.
        EXPECT_EQ(handled, std::vector<std::string>{});

        // setFullscreen resolves with null, and isFullscreen reads back the native state, which
        // the check below confirms on the window itself.
        EXPECT_EQ(settle(view, current + ".setFullscreen(true)"), "{\"ok\":null}");
        EXPECT_EQ(settle(view, current + ".isFullscreen()"), "{\"ok\":true}");
        // is_fullscreen is checked for success before its value is read.
        EXPECT_TRUE(window.is_fullscreen().ok() && *window.is_fullscreen());
        EXPECT_EQ(settle(view, current + ".setFullscreen(false)"), "{\"ok\":null}");
        EXPECT_EQ(settle(view, current + ".isFullscreen()"), "{\"ok\":false}");
        // Without a value the command has nothing to set.
        EXPECT_NE(settle(view, current + ".setFullscreen()").find("value"), std::string::npos);
        EXPECT_EQ(settle(view, "__VORN_NATIVE__.core.invoke('set_zoom', {percent: 120})"), "{\"ok\":null}");
        // 120 percent becomes a zoom level of 1.2 on the web view.
        EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.2);

        // Window commands outside the capability are refused with the bridge's wording.
        EXPECT_EQ(settle(view, "__VORN_NATIVE__.core.invoke('plugin:window|set_title', {label: 'vorn', value: 'x'})"),
                  "{\"error\":\"Command plugin:window|set_title not allowed by ACL\"}");
        // set_title was refused, so the title is unchanged from the one setup gave.
        EXPECT_EQ(title_of(window), "岚溪 Lystrand");

        // Another origin in the same window may call nothing the capability grants.
        ASSERT_TRUE(window.navigate(other.url("/")).ok());
        // The wait ends only once the URL is the other server's and the engine has stopped
        // loading, so the next calls run in the new document.
        ASSERT_TRUE(run_until(
            [&] { return window.url().ok() && *window.url() == other.url("/") && !webkit_web_view_is_loading(view); },
            10s));
        // A command that was granted a moment ago to the configured origin is now refused by name.
        EXPECT_EQ(settle(view, "__VORN_NATIVE__.core.invoke('set_zoom', {percent: 80})"),
                  "{\"error\":\"Command set_zoom not allowed by ACL\"}");
        EXPECT_EQ(settle(view, current + ".setFullscreen(true)"),
                  "{\"error\":\"Command plugin:window|set_fullscreen not allowed by ACL\"}");
        // The refused calls left fullscreen and zoom as they were; 1.2 is still the value set from
        // the configured origin.
        EXPECT_FALSE(window.is_fullscreen().ok() && *window.is_fullscreen());
        EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view), 1.2);
    });
}

}
}
