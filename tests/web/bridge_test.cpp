// The command bridge in the real engine: page -> web-process extension -> the right view.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

const char* page = "<!doctype html><html><body><iframe src='{FRAME}'></iframe></body></html>";

// Swaps the seven-character "{FRAME}" placeholder for the frame's address; `page` holds the
// placeholder once, so `find` never returns npos here and `replace` cannot throw.
std::string with_frame(const std::string& frame_url) {
    std::string html = page;
    html.replace(html.find("{FRAME}"), 7, frame_url);
    return html;
}

// Checks that a command from the page reaches the handler with its arguments, its window's label
// and the calling document, and that the page sees the handler's reply.
TEST(Bridge, CommandsReachTheHandlerWithTheirWindowAndCaller) {
    ASSERT_TRUE(ensure_gtk());
    // The frame comes from a second server, so its origin differs from the page's; the
    // cross-origin check at the end of this test relies on that.
    LoopbackServer server, other;
    other.serve("/frame", "<!doctype html><p>frame</p>");
    server.serve("/", with_frame(other.url("/frame")));

    std::string seen_label, seen_args;
    kiln::Caller seen_caller;
    kiln::Builder builder;
    // The handler claims only "echo" and returns false for anything else, which is how the unknown
    // command below ends in a "not found" rejection.
    builder.invoke_handler([&](const kiln::Invoke& invoke) {
        if (invoke.command != "echo") return false;
        seen_label = invoke.window.label();
        seen_args = invoke.args;
        seen_caller = invoke.caller;
        // The reply is JSON text; the page gets it as a value, and `call_async_in` hands it back
        // as JSON text, so `*echoed` equals this same string.
        invoke.responder.resolve("{\"ok\":true}");
        return true;
    });
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/"))).build();
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(wait_loaded(window->webview()));
        // The arguments `{a: 1}` cross the bridge as JSON text and reach the handler as the string
        // {"a":1}.
        auto echoed = call_async_in(window->webview(), "return await __KILN_INTERNALS__.invoke('echo', {a: 1});");
        ASSERT_TRUE(echoed.ok()) << echoed.error();
        EXPECT_EQ(*echoed, "{\"ok\":true}");
        EXPECT_EQ(seen_label, "vorn");
        EXPECT_EQ(seen_args, "{\"a\":1}");
        // The document that called, as the web process recorded it.
        EXPECT_EQ(seen_caller.address, server.url("/"));
        // `address` is the full URL of the calling page, while `origin` is only its scheme, host
        // and port.
        EXPECT_EQ(seen_caller.origin, server.origin());
        EXPECT_TRUE(seen_caller.main_frame);
        EXPECT_TRUE(seen_caller.current);

        // The rejection is caught in the page and returned as its value, so the result is the
        // error message as a JSON string.
        auto missing = call_async_in(window->webview(),
                                     "try { await __KILN_INTERNALS__.invoke('nobody', {}); return 'resolved'; }"
                                     " catch (e) { return e; }");
        EXPECT_EQ(*missing, "\"command nobody not found\"");

        // The bridge exposes the window's label to the page, so it matches the label given to
        // `WindowBuilder`.
        auto label = eval_in(window->webview(), "__KILN_INTERNALS__.metadata.currentWindow.label");
        EXPECT_EQ(*label, "\"vorn\"");

        // Reading a property of a cross-origin frame's window throws, so the catch returns
        // 'cross-origin'; any other result would mean the frame shares the page's origin.
        auto frame_has_bridge = eval_in(window->webview(),
                                        "(() => { try { return typeof frames[0].__KILN_INTERNALS__; }"
                                        " catch (e) { return 'cross-origin'; } })()");
        EXPECT_EQ(*frame_has_bridge, "\"cross-origin\"");
    });
}

// Runs built-in plugin commands through the same bridge with no handler registered.
TEST(Bridge, WindowCommandsActOnTheWindow) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>t</title>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/"))).build();
        ASSERT_TRUE(window.ok());
        ASSERT_TRUE(wait_loaded(window->webview()));
        // Both calls run in one async body, so is_fullscreen runs only after set_fullscreen has
        // resolved.
        auto result = call_async_in(
            window->webview(),
            "await __KILN_INTERNALS__.invoke('plugin:window|set_fullscreen', {label: 'vorn', value: true});"
            "return await __KILN_INTERNALS__.invoke('plugin:window|is_fullscreen', {label: 'vorn'});");
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(*result, "true");
        auto path = call_async_in(
            window->webview(),
            "return await __KILN_INTERNALS__.invoke('plugin:path|join', {paths: ['a', 'b', '../c']});");
        // The join normalises the path: a/b/../c, where ".." cancels "b", leaves "a/c".
        EXPECT_EQ(*path, "\"a/c\"");
    });
}

// Waits until `view` has finished loading `url`.
::testing::AssertionResult wait_at(WebKitWebView* view, const std::string& url) {
    // Polls for up to 15 seconds; the view must have stopped loading and report exactly `url`, so
    // the load of the page it is leaving does not count.
    bool arrived = run_until(
        [&] {
            const char* uri = webkit_web_view_get_uri(view);
            // `uri` can be null before anything has loaded, so it is checked before being compared
            // with the std::string.
            return !webkit_web_view_is_loading(view) && uri && url == uri;
        },
        std::chrono::seconds(15));
    if (arrived) return ::testing::AssertionSuccess();
    // On timeout the failure says where the view actually is and whether it is still loading.
    const char* uri = webkit_web_view_get_uri(view);
    return ::testing::AssertionFailure() << "still at " << (uri ? uri : "nothing")
                                         << (webkit_web_view_is_loading(view) ? ", loading" : "");
}

// What a document may do depends on that document alone: a page restored from the back-forward
// cache calls again, a page on its way out does not, and neither does an opaque one.
TEST(Bridge, TheCallerIsTheDocumentThatCalled) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    // `marker` is random per document, so an equal marker after going back proves the same
    // document was restored. `restored` keeps pageshow's `persisted` flag. The pagehide handler
    // stores its invoke promise so the outcome can be read once the page is back.
    server.serve("/a",
                 "<!doctype html><title>a</title><script>"
                 "window.marker = Math.random();"
                 "addEventListener('pageshow', e => { window.restored = e.persisted; });"
                 "addEventListener('pagehide', () => { window.onHide = __KILN_INTERNALS__.invoke('echo', {}).then("
                 "  v => 'resolved', e => 'rejected ' + e); });"
                 "</script>");
    server.serve("/b", "<!doctype html><title>b</title>");
    // Every call the handler accepts is recorded, so the count shows which calls were refused
    // before reaching it.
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

        // Leaving for /b fires /a's pagehide, and with it the call that is expected to be refused.
        webkit_web_view_load_uri(view, server.url("/b").c_str());
        ASSERT_TRUE(wait_at(view, server.url("/b")));
        webkit_web_view_go_back(view);
        ASSERT_TRUE(wait_at(view, server.url("/a")));
        // ASSERT rather than EXPECT: if the page was reloaded instead of restored, the checks
        // after this say nothing.
        ASSERT_EQ(*eval_in(view, "String(window.marker)"), *marker) << "the page was not kept in the cache";
        EXPECT_EQ(*eval_in(view, "String(window.restored)"), "\"true\"");
        // Its call from the pagehide handler was refused; once shown again it calls as before.
        EXPECT_EQ(*call_async_in(view, "return await window.onHide;"), "\"rejected Command echo not allowed by ACL\"");
        EXPECT_EQ(*call_async_in(view, "return await __KILN_INTERNALS__.invoke('echo', {});"), "true");
        // Only the call made after the restore reached the handler; the pagehide call never did.
        ASSERT_EQ(callers.size(), 1u);
        EXPECT_EQ(callers[0].address, server.url("/a"));
        // `current` is true because the caller is the document now shown in the view.
        EXPECT_TRUE(callers[0].current);

        // A data: document has an opaque origin.
        const std::string data = "data:text/html,<title>d</title>";
        webkit_web_view_load_uri(view, data.c_str());
        ASSERT_TRUE(wait_at(view, data));
        // `String(e)` turns the rejection into its message, which is then compared as a JSON
        // string.
        EXPECT_EQ(*call_async_in(view,
                                 "try { return await __KILN_INTERNALS__.invoke('echo', {}); }"
                                 " catch (e) { return String(e); }"),
                  "\"Command echo not allowed by ACL\"");
        // The refused call from the data: page added no caller.
        EXPECT_EQ(callers.size(), 1u);
    });
}

// Assigning document.domain does nothing, whatever realm's setter is used and however it is
// called: each case runs on a page of the site and on the same page of a sibling subdomain framed
// in it, and the document assigned still cannot reach its sibling's, reads its own host, and
// keeps its commands. Both hosts are served through the loopback server as the view's proxy.
TEST(Bridge, AssigningTheDomainChangesNothingInAnyRealm) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/plain", "<!doctype html><p>no script here</p>");
    // `reach` is the host name itself only in the contrast case, where the sibling shares the
    // page's host and its domain can be read. In every other case the read is expected to throw a
    // SecurityError.
    struct Case {
        const char* name;
        const char* script;  // assigns, maybe through another realm; `setterOf(w)` and `loaded(f)` help
        const char* target;  // "top" or "frame": whose document was assigned
        const char* kin;     // the sibling's origin
        const char* reach;   // what the assigned document's realm reads of the sibling's domain
    } cases[] = {
        {"same host, for contrast", "document.domain = 'vorn.localhost';", "top", "http://app.vorn.localhost",
         "app.vorn.localhost"},
        {"plain assignment", "document.domain = 'vorn.localhost';", "top", "http://kin.vorn.localhost", "SecurityError"},
        {"own host line", "document.domain = document.domain;", "top", "http://kin.vorn.localhost", "SecurityError"},
        {"a value the engine would refuse", "document.domain = 'example.com';", "top", "http://kin.vorn.localhost",
         "SecurityError"},
        {"Reflect.set", "Reflect.set(document, 'domain', 'vorn.localhost');", "top", "http://kin.vorn.localhost",
         "SecurityError"},
        {"looked-up setter", "document.__lookupSetter__('domain').call(document, 'vorn.localhost');", "top",
         "http://kin.vorn.localhost", "SecurityError"},
        {"with", "with (document) { domain = 'vorn.localhost'; }", "top", "http://kin.vorn.localhost", "SecurityError"},
        {"kept descriptor through Reflect.apply",
         "const set = setterOf(window); Reflect.apply(set, document, ['vorn.localhost']);", "top",
         "http://kin.vorn.localhost", "SecurityError"},
        {"a fresh frame's setter",
         "const f = document.createElement('iframe'); document.body.appendChild(f);"
         "setterOf(f.contentWindow).call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"a frame's setter before its load",
         "const f = document.createElement('iframe'); f.src = '/plain'; document.body.appendChild(f);"
         "setterOf(f.contentWindow).call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"a srcdoc frame's setter",
         "const f = document.createElement('iframe'); f.srcdoc = '<p>s</p>'; document.body.appendChild(f);"
         "await loaded(f); setterOf(f.contentWindow).call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"a written frame's setter",
         "const f = document.createElement('iframe'); document.body.appendChild(f);"
         "f.contentDocument.open(); f.contentDocument.write('<p>w</p>'); f.contentDocument.close();"
         "setterOf(f.contentWindow).call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"a javascript: frame's setter",
         "const f = document.createElement('iframe'); f.src = \"javascript:'<p>j</p>'\";"
         "document.body.appendChild(f); await loaded(f);"
         "setterOf(f.contentWindow).call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"an object's setter",
         "const o = document.createElement('object'); o.type = 'text/html'; o.data = '/plain';"
         "document.body.appendChild(o); await loaded(o);"
         "setterOf(o.contentWindow).call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"a detached frame's setter",
         "const f = document.createElement('iframe'); document.body.appendChild(f);"
         "const kept = f.contentWindow.Document; f.remove();"
         "Object.getOwnPropertyDescriptor(kept.prototype, 'domain').set.call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"an open('') window's setter",
         "const w = open(''); const set = setterOf(w); w.close(); set.call(document, 'vorn.localhost');", "top",
         "http://kin.vorn.localhost", "SecurityError"},
        {"a sandboxed frame's setter",
         "const f = document.createElement('iframe'); f.sandbox = 'allow-same-origin allow-scripts';"
         "f.srcdoc = '<p>s</p>'; document.body.appendChild(f); await loaded(f);"
         "setterOf(f.contentWindow).call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"a frame's first realm tampered with before its document comes",
         "const f = document.createElement('iframe'); f.src = '/plain'; document.body.appendChild(f);"
         "f.contentWindow.Document = null; f.contentWindow.Object.defineProperty = null; await loaded(f);"
         "setterOf(window).call(document, 'vorn.localhost');",
         "top", "http://kin.vorn.localhost", "SecurityError"},
        {"on a scriptless frame's document", "frames[0].document.domain = 'vorn.localhost';", "frame",
         "http://kin.vorn.localhost", "SecurityError"},
        {"by a frame itself", "frames[0].Function(\"document.domain = 'vorn.localhost'\")();", "frame",
         "http://kin.vorn.localhost", "SecurityError"},
        {"a fresh frame's setter on a frame's document",
         "const f = document.createElement('iframe'); document.body.appendChild(f);"
         "setterOf(f.contentWindow).call(frames[0].document, 'vorn.localhost');",
         "frame", "http://kin.vorn.localhost", "SecurityError"},
    };
    // The pages are numbered /case0, /case1 and so on in the order of `cases`; the second loop
    // resets `index` and walks the same array, so each load finds its own case.
    int index = 0;
    // Each page splices `target` into `which` and the case's script into an async function, so
    // scripts may use `await`. The copy framed from the kin host only posts the name of any error
    // to its parent. The top copy reads its target's domain, frames the kin copy and waits for its
    // message. It then tries the sibling's domain from the target's realm, calls echo, and
    // resolves `done` with five words: its own error, the sibling's error, the domain it read, the
    // reach result and the echo result.
    for (const auto& c : cases) {
        // The page runs the case at load; the sibling, the same page under the kin host, runs it
        // too and says so; then the assigned document's realm tries the sibling's document.
        server.serve("/case" + std::to_string(index++), std::string(R"HTML(<!doctype html><title>c</title><body>
<iframe id=f src=/plain></iframe><script>
const setterOf = w => Object.getOwnPropertyDescriptor(w.Document.prototype, 'domain').set;
const loaded = f => new Promise(r => f.addEventListener('load', r, {once: true}));
const which = w => ')HTML") + c.target + R"HTML(' === 'frame' ? w.frames[0] : w;
const kin = window !== top;
window.done = new Promise(resolve => addEventListener('load', async () => {
  let thrown = 'none';
  try { await (async () => { )HTML" + c.script + R"HTML( })(); } catch (e) { thrown = e.name; }
  if (kin) { parent.postMessage(thrown, '*'); return; }
  const target = which(window);
  const read = target.document.domain;
  const sibling = document.createElement('iframe');
  addEventListener('message', async event => {
    if (event.source !== sibling.contentWindow) return;
    const reach = target.Function('w', 'try { return w.document.domain; } catch (e) { return e.name; }')(
        which(sibling.contentWindow));
    const call = await __KILN_INTERNALS__.invoke('echo', {}).then(String, String);
    resolve([thrown, event.data, read, reach, call].join(' '));
  });
  sibling.src = ')HTML" + c.kin + R"HTML(' + location.pathname;
  document.body.appendChild(sibling);
}));
</script>)HTML");
    }
    // Echo resolves with "true", so the last word is "true" while commands still work; a rejection
    // would put its message there instead.
    kiln::Builder builder;
    builder.invoke_handler([](const kiln::Invoke& invoke) {
        if (invoke.command != "echo") return false;
        invoke.responder.resolve("true");
        return true;
    });
    run_app(builder, [&](kiln::App app) {
        // The `on_new_window` callback answers the open('') case by building a real window for the
        // popup, tied to its opener's view.
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external("http://app.vorn.localhost/plain"))
                          .proxy_url(server.origin())
                          .on_new_window(
                              [app, popups = 0](const std::string&, const kiln::NewWindowFeatures& features) mutable {
                                  auto label = "popup" + std::to_string(popups++);
                                  auto popup = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(""))
                                                   .related_view(features.opener)
                                                   .build();
                                  // If the popup cannot be built, returning nullopt leaves the
                                  // page's `open` without a window.
                                  return popup.ok() ? std::optional<kiln::Window>(*popup) : std::nullopt;
                              })
                          .build();
        ASSERT_TRUE(window.ok());
        auto* view = window->webview();
        // The first page must have finished loading before any case runs, so later waits see only
        // the case's own load.
        ASSERT_TRUE(wait_at(view, "http://app.vorn.localhost/plain"));
        index = 0;
        for (const auto& c : cases) {
            // Tags any failure in this iteration with the case's name.
            SCOPED_TRACE(c.name);
            auto url = "http://app.vorn.localhost/case" + std::to_string(index++);
            webkit_web_view_load_uri(view, url.c_str());
            ASSERT_TRUE(wait_at(view, url));
            // `done` resolves only after the sibling has reported, so this waits for both copies
            // of the page to have run the case.
            auto result = call_async_in(view, "return await window.done;");
            ASSERT_TRUE(result.ok()) << result.error();
            // For the contrast case this expects "none none app.vorn.localhost app.vorn.localhost
            // true"; in every other case the fourth word is SecurityError. The third word shows
            // that the assigned document still reads its own host.
            EXPECT_EQ(*result, "\"none none app.vorn.localhost " + std::string(c.reach) + " true\"");
        }
    });
}

}
}
