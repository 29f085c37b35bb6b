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
        auto result = call_async_in(
            window->webview(),
            "await __KILN_INTERNALS__.invoke('plugin:window|set_fullscreen', {label: 'vorn', value: true});"
            "return await __KILN_INTERNALS__.invoke('plugin:window|is_fullscreen', {label: 'vorn'});");
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result, "true");
        auto path = call_async_in(
            window->webview(),
            "return await __KILN_INTERNALS__.invoke('plugin:path|join', {paths: ['a', 'b', '../c']});");
        EXPECT_EQ(*path, "\"a/c\"");
    });
}

// Waits until `view` has finished loading `url`.
::testing::AssertionResult wait_at(WebKitWebView* view, const std::string& url) {
    bool arrived = run_until(
        [&] {
            const char* uri = webkit_web_view_get_uri(view);
            return !webkit_web_view_is_loading(view) && uri && url == uri;
        },
        std::chrono::seconds(15));
    if (arrived) return ::testing::AssertionSuccess();
    const char* uri = webkit_web_view_get_uri(view);
    return ::testing::AssertionFailure() << "still at " << (uri ? uri : "nothing")
                                         << (webkit_web_view_is_loading(view) ? ", loading" : "");
}

// What a document may do depends on that document alone: a page restored from the back-forward
// cache calls again, a page on its way out does not, and neither does an opaque one.
TEST(Bridge, TheCallerIsTheDocumentThatCalled) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/a",
                 "<!doctype html><title>a</title><script>"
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
        EXPECT_EQ(*call_async_in(view,
                                 "try { return await __KILN_INTERNALS__.invoke('echo', {}); }"
                                 " catch (e) { return String(e); }"),
                  "\"Command echo not allowed by ACL\"");
        EXPECT_EQ(callers.size(), 1u);
    });
}

// Any use of the document.domain setter, whatever value and however the page reaches the setter,
// is recorded for the document it was used on and for its page; reading it is not a use. Marks:
// d, the top document used it; p, a frame of its page did.
TEST(Bridge, EveryUseOfTheDomainSetterIsRecorded) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/page", "<!doctype html><title>p</title><body><iframe id=f src=/plain></iframe></body>");
    server.serve("/plain", "<!doctype html><p>no script here</p>");
    server.serve("/other", "<!doctype html><title>o</title>");
    struct Case {
        const char* name;
        const char* script;
        const char* marks;
    } cases[] = {
        {"never touched", "", "--"},
        {"read only", "void document.domain;", "--"},
        {"own host line", "document.domain = document.domain;", "dp"},
        {"a value it refuses", "try { document.domain = 'example.com'; } catch (e) {}", "dp"},
        {"the setter of a fresh frame",
         "const f = document.createElement('iframe'); document.body.appendChild(f);"
         "Object.getOwnPropertyDescriptor(f.contentWindow.Document.prototype, 'domain').set.call(document, "
         "document.domain);",
         "dp"},
        {"a kept descriptor through Reflect",
         "const set = Object.getOwnPropertyDescriptor(Document.prototype, 'domain').set;"
         "Reflect.apply(set, document, [document.domain]);",
         "dp"},
        {"the looked-up setter", "document.__lookupSetter__('domain').call(document, document.domain);", "dp"},
        {"on a scriptless frame's document", "document.getElementById('f').contentDocument.domain = document.domain;",
         "-p"},
        {"by a frame itself", "frames[0].Function('document.domain = document.domain')();", "-p"},
        {"a fresh frame's setter on a frame's document",
         "const f = document.createElement('iframe'); document.body.appendChild(f);"
         "Object.getOwnPropertyDescriptor(f.contentWindow.Document.prototype, 'domain').set.call("
         "  document.getElementById('f').contentDocument, document.domain);",
         "-p"},
    };
    kiln::Builder builder;
    builder.invoke_handler([](const kiln::Invoke& invoke) {
        if (invoke.command != "echo") return false;
        invoke.responder.resolve("true");
        return true;
    });
    builder.channel("probe", [](const kiln::ChannelMessage& message) {
        message.reply(std::string(message.caller.domain_set ? "d" : "-") + (message.caller.page_domain_set ? "p" : "-"));
    });
    const std::string probe =
        "return (await __KILN_CHANNELS__.probe.postMessage('')) + ' ' +"
        " await __KILN_INTERNALS__.invoke('echo', {}).then(String, String);";
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/other"))).build();
        ASSERT_TRUE(window.ok());
        auto* view = window->webview();
        // The window's own first load ends before the cases load theirs over it.
        ASSERT_TRUE(wait_at(view, server.url("/other")));
        int index = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto url = server.url("/page?case=") + std::to_string(index++);
            webkit_web_view_load_uri(view, url.c_str());
            ASSERT_TRUE(wait_at(view, url));
            auto result = call_async_in(view, std::string(c.script) + probe);
            ASSERT_TRUE(result.ok()) << result.error();
            bool clean = std::string(c.marks) == "--";
            EXPECT_EQ(*result,
                      "\"" + std::string(c.marks) + " " + (clean ? "true" : "Command echo not allowed by ACL") + "\"");
        }

        // The record stays with the document: a new one starts clean, and the one that used the
        // setter still has it when the back-forward cache restores it.
        webkit_web_view_load_uri(view, server.url("/other").c_str());
        ASSERT_TRUE(wait_at(view, server.url("/other")));
        EXPECT_EQ(*call_async_in(view, probe), "\"-- true\"");
        webkit_web_view_go_back(view);
        ASSERT_TRUE(wait_at(view, server.url("/page?case=") + std::to_string(index - 1)));
        EXPECT_EQ(*call_async_in(view, probe), "\"-p Command echo not allowed by ACL\"");
    });
}

}
}
