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

TEST(Bridge, CommandsReachTheHandlerWithTheirWindowAndOrigin) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server, other;
    other.serve("/frame", "<!doctype html><p>frame</p>");
    server.serve("/", with_frame(other.url("/frame")));

    std::string seen_label, seen_args, seen_origin;
    kiln::Builder builder;
    builder.invoke_handler([&](const kiln::Invoke& invoke) {
        if (invoke.command != "echo") return false;
        seen_label = invoke.window.label();
        seen_args = invoke.args;
        seen_origin = invoke.origin;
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
        EXPECT_EQ(seen_origin, server.url("/"));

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

}
}
