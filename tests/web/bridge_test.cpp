// The command bridge in the real engine: page -> web-process extension -> the right view.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

const char* page = "<!doctype html><html><body><iframe src='{FRAME}'></iframe></body></html>";

std::string with_frame(const std::string& frame_url) {
    std::string html = page;
    html.replace(html.find("{FRAME}"), 7, frame_url);
    return html;
}

TEST(Bridge, CommandsReachTheHandlerWithTheirWindowAndCaller) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server, other;
    other.serve("/frame", "<!doctype html><p>frame</p>");
    server.serve("/", with_frame(other.url("/frame")));

    std::string seen_label, seen_args;
    kiln::Caller seen_caller;
    kiln::Builder builder;
    builder.invoke_handler([&](const kiln::Invoke& invoke) {
        if (invoke.command != "echo") return false;
        seen_label = invoke.window.label();
        seen_args = invoke.args;
        seen_caller = invoke.caller;
        invoke.responder.resolve("{\"ok\":true}");
        return true;
    });
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/"))).build();
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(wait_loaded(window->webview()));
        auto echoed = call_async_in(window->webview(), "return await __KILN_INTERNALS__.invoke('echo', {a: 1});");
        ASSERT_TRUE(echoed.ok()) << echoed.error();
        EXPECT_EQ(*echoed, "{\"ok\":true}");
        EXPECT_EQ(seen_label, "vorn");
        EXPECT_EQ(seen_args, "{\"a\":1}");
        // The document that called, as the web process recorded it.
        EXPECT_EQ(seen_caller.address, server.url("/"));
        EXPECT_EQ(seen_caller.origin, server.origin());
        EXPECT_TRUE(seen_caller.main_frame);
        EXPECT_TRUE(seen_caller.current);

        auto missing = call_async_in(window->webview(),
                                     "try { await __KILN_INTERNALS__.invoke('nobody', {}); return 'resolved'; }"
                                     " catch (e) { return e; }");
        EXPECT_EQ(*missing, "\"command nobody not found\"");

        auto label = eval_in(window->webview(), "__KILN_INTERNALS__.metadata.currentWindow.label");
        EXPECT_EQ(*label, "\"vorn\"");

        auto frame_has_bridge = eval_in(window->webview(),
                                        "(() => { try { return typeof frames[0].__KILN_INTERNALS__; }"
                                        " catch (e) { return 'cross-origin'; } })()");
        EXPECT_EQ(*frame_has_bridge, "\"cross-origin\"");
    });
}

TEST(Bridge, WindowCommandsActOnTheWindow) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>t</title>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/"))).build();
        ASSERT_TRUE(window.ok());
        ASSERT_TRUE(wait_loaded(window->webview()));
        auto result = call_async_in(window->webview(),
                                    "await __KILN_INTERNALS__.invoke('plugin:window|set_fullscreen', {label: 'vorn', value: true});"
                                    "return await __KILN_INTERNALS__.invoke('plugin:window|is_fullscreen', {label: 'vorn'});");
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result, "true");
        auto path = call_async_in(window->webview(),
                                  "return await __KILN_INTERNALS__.invoke('plugin:path|join', {paths: ['a', 'b', '../c']});");
        EXPECT_EQ(*path, "\"a/c\"");
    });
}

// Waits until `view` has finished loading `url`.
bool wait_at(WebKitWebView* view, const std::string& url) {
    return run_until(
        [&] {
            const char* uri = webkit_web_view_get_uri(view);
            return !webkit_web_view_is_loading(view) && uri && url == uri;
        },
        std::chrono::seconds(15));
}

// What a document may do depends on that document alone: a page restored from the back-forward
// cache calls again, a page on its way out does not, and neither does an opaque one.
TEST(Bridge, TheCallerIsTheDocumentThatCalled) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/a", "<!doctype html><title>a</title><script>"
                       "window.marker = Math.random();"
                       "addEventListener('pageshow', e => { window.restored = e.persisted; });"
                       "addEventListener('pagehide', () => { window.onHide = __KILN_INTERNALS__.invoke('echo', {}).then("
                       "  v => 'resolved', e => 'rejected ' + e); });"
                       "</script>");
    server.serve("/b", "<!doctype html><title>b</title>");
    std::vector<kiln::Caller> callers;
    kiln::Builder builder;
    builder.invoke_handler([&](const kiln::Invoke& invoke) {
        if (invoke.command != "echo") return false;
        callers.push_back(invoke.caller);
        invoke.responder.resolve("true");
        return true;
    });
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/a"))).build();
        ASSERT_TRUE(window.ok());
        auto* view = window->webview();
        ASSERT_TRUE(wait_loaded(view));
        auto marker = eval_in(view, "String(window.marker)");
        ASSERT_TRUE(marker.ok());

        webkit_web_view_load_uri(view, server.url("/b").c_str());
        ASSERT_TRUE(wait_at(view, server.url("/b")));
        webkit_web_view_go_back(view);
        ASSERT_TRUE(wait_at(view, server.url("/a")));
        ASSERT_EQ(*eval_in(view, "String(window.marker)"), *marker) << "the page was not kept in the cache";
        EXPECT_EQ(*eval_in(view, "String(window.restored)"), "\"true\"");
        // Its call from the pagehide handler was refused; once shown again it calls as before.
        EXPECT_EQ(*call_async_in(view, "return await window.onHide;"), "\"rejected Command echo not allowed by ACL\"");
        EXPECT_EQ(*call_async_in(view, "return await __KILN_INTERNALS__.invoke('echo', {});"), "true");
        ASSERT_EQ(callers.size(), 1u);
        EXPECT_EQ(callers[0].address, server.url("/a"));
        EXPECT_TRUE(callers[0].current);

        // A data: document has an opaque origin.
        const std::string data = "data:text/html,<title>d</title>";
        webkit_web_view_load_uri(view, data.c_str());
        ASSERT_TRUE(wait_at(view, data));
        EXPECT_EQ(*call_async_in(view, "try { return await __KILN_INTERNALS__.invoke('echo', {}); }"
                                       " catch (e) { return String(e); }"),
                  "\"Command echo not allowed by ACL\"");
        EXPECT_EQ(callers.size(), 1u);
    });
}

}
}
