// What an extension reaches in the real engine: content scripts by port and glob (those that do
// not apply leaving the page nothing to see), styles with
// their placeholders filled, its own files by fetch (only the web-accessible ones from content
// scripts), a permitted host's responses from its pages, API arguments checked, callbacks and
// feature detection as extensions expect them.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/extensions/host.h"
#include "app/window/build_window.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

std::string write_probe(const TempFolder& dir, uint16_t port) {
    std::string root = dir.file("extensions");
    std::string ext = root + "/probe-ext";
    write_file(ext + "/manifest.json", R"({"manifest_version": 3, "name": "Probe", "version": "1",
        "permissions": ["storage", "icons://favicon/"], "host_permissions": ["http://127.0.0.1/*"],
        "background": {"service_worker": "bg.js"},
        "web_accessible_resources": [{"resources": ["war.txt"], "matches": ["<all_urls>"]}],
        "content_scripts": [
          {"matches": ["http://127.0.0.1:)" +
                                           std::to_string(port) + R"(/*"], "exclude_globs": ["*port-test*"],
           "js": ["mark.js"], "css": ["guarded.css"], "run_at": "document_end"},
          {"matches": ["*://127.0.0.1/*"], "include_globs": ["*/glob/*"], "js": ["glob.js"], "run_at": "document_end"},
          {"matches": ["*://127.0.0.1/*"], "css": ["plain.css"], "js": ["probe.js"], "run_at": "document_end"}]})");
    // The ready flag is what the test polls before it uses the background page.
    write_file(ext + "/bg.js", "globalThis.ready = true;");
    // war.txt is web-accessible to every page; hidden.txt is in no entry, so only the extension's
    // own pages can read it.
    write_file(ext + "/war.txt", "war");
    write_file(ext + "/hidden.txt", "hidden");
    // Still strict behind the guard: "yes" only when a plain call's `this` is undefined.
    write_file(ext + "/mark.js",
               "'use strict';\ndocument.documentElement.dataset.probeMark ="
               " (function () { return this === undefined; })() ? 'yes' : 'sloppy';");
    write_file(ext + "/glob.js", "document.documentElement.dataset.probeGlob = 'yes';");
    // Both sheets use the extension-id message; the test expects "probe-ext" in its place, through
    // the first entry's guarded sheet and the third entry's plain one alike.
    write_file(ext + "/guarded.css", "html { --probe-guarded: '__MSG_@@extension_id__'; }");
    write_file(ext + "/plain.css", "html { --probe-plain: '__MSG_@@extension_id__'; }");
    // Each attempt stores either its value or 'error: ' plus the message, and the whole record
    // goes into data-probe as one JSON string.
    write_file(ext + "/probe.js", R"(
(async () => {
  const out = {};
  const attempt = async (name, work) => { try { out[name] = await work(); } catch (e) { out[name] = 'error: ' + e.message; } };
  await attempt('war', async () => (await fetch(chrome.runtime.getURL('war.txt'))).text());
  await attempt('hidden', async () => (await fetch(chrome.runtime.getURL('hidden.txt'))).text());
  await attempt('populate', () => chrome.windows.getAll({ populate: 'yes' }));
  out.sync = typeof chrome.storage.sync;
  document.documentElement.dataset.probe = JSON.stringify(out);
})();)");
    return root;
}

// Same as in_page but for probe-ext's first background view, with the missing host and the missing
// background reported apart.
std::string in_background(const std::string& body) {
    auto& host = extensions::host_state();
    if (!host) return "<no host>";
    auto views = host->controller->page_views("probe-ext");
    if (views.empty()) return "<no background>";
    auto value = call_async_in(views.front().get(), body);
    return value.ok() ? *value : "<" + value.error() + ">";
}

std::string in_page(WebKitWebView* view, const std::string& body) {
    auto value = call_async_in(view, body);
    return value.ok() ? *value : "<" + value.error() + ">";
}

// An attribute that is not set reads as '', which comes back as the quoted empty string "\"\"" the
// checks compare.
std::string dataset(WebKitWebView* view, const std::string& key) {
    return eval_text(view, "document.documentElement.dataset." + key + " || ''");
}

// A custom property keeps the quotes of its CSS string, so 'probe-ext' comes back as
// "\"probe-ext\"" and, JSON-quoted again, as the escaped form expected below.
std::string style_variable(WebKitWebView* view, const std::string& name) {
    return eval_text(view, "getComputedStyle(document.documentElement).getPropertyValue('" + name + "').trim()");
}

// The 3-second wait is a main-loop timeout: the queued callback runs from the loop, with the
// "still loading" line, while the extensions have not arrived.
TEST(ExtensionReach, WaitingEndsAfterThreeSecondsOnTheMainLoop) {
    ASSERT_TRUE(ensure_gtk());
    auto& host = extensions::host_state();
    // First in this program, before any host exists and any other wait was queued.
    ASSERT_FALSE(host.has_value());
    host.emplace();
    // One extension still loading makes when_ready wait instead of running its callback at once.
    host->loading = 1;
    testing::internal::CaptureStderr();
    bool ran = false;
    auto queued = std::chrono::steady_clock::now();
    extensions::when_ready([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(run_until([&] { return ran; }, 6s));
    // 2900ms leaves a little slack under the three seconds for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - queued, 2900ms);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Vorn] Extensions are still loading; opening the page without them"), std::string::npos) << log;
    // Drops the host made here so that the next test builds its own.
    host.reset();
}

TEST(ExtensionReach, PortsGlobsFetchArgumentsAndCallbacks) {
    ASSERT_TRUE(ensure_gtk());
    // Two servers on the same host with different ports, so port matching can be told apart from
    // host matching.
    LoopbackServer server, other;
    // Each page keeps every error event and the handler's calls, in both phases, from its start.
    const std::string page =
        "<!doctype html><title>Probe page</title><script>window.seen = [];"
        "addEventListener('error', (e) => seen.push('capture ' + e.message), true);"
        "addEventListener('error', (e) => seen.push('bubble ' + e.message));"
        "onerror = (m) => { seen.push('handler ' + m); };</script><p>p</p>";
    for (auto* s : {&server, &other})
        for (const char* path : {"/page", "/port-test/page", "/glob/page"}) s->serve(path, page);
    // /data is only on `server`, whose host has host permission; the background fetches it
    // directly and by the localhost name.
    server.serve("/data", "from-host", "text/plain");
    TempFolder dir;
    std::string folder = write_probe(dir, server.port());
    kiln::Builder builder;
    // Capture covers the whole run, because the skipped-permission notice is written while the
    // extension loads; it is checked after run_app.
    testing::internal::CaptureStderr();
    run_app(builder, [&](kiln::App app) {
        auto built = open_extensions_window(app, server.url("/page"), folder);
        ASSERT_TRUE(built);
        auto* view = built->webview();
        ASSERT_EQ(std::string(webkit_web_view_get_uri(view)), server.url("/page"));
        // The permission it cannot have is left out; the extension runs.
        ASSERT_EQ(extensions::host_state()->contexts.count("probe-ext"), 1u);

        auto visit = [&](const std::string& url) {
            SCOPED_TRACE(url);
            // Marks the document left behind, so that only the new one's answers count.
            eval_text(view, "document.documentElement.dataset.left = 'yes'");
            ASSERT_TRUE(built->navigate(url).ok());
            // The last entry's script is the sentinel: the entries before it have run by then.
            ASSERT_TRUE(run_until(
                [&] {
                    // An empty "left" means a new document has replaced the marked one, and a set
                    // "probe" means the sentinel script ran.
                    return std::string(webkit_web_view_get_uri(view)) == url && dataset(view, "left") == "\"\"" &&
                           dataset(view, "probe") != "\"\"";
                },
                10s));
        };
        {
            SCOPED_TRACE("the pattern's port, outside the excluded glob");
            visit(server.url("/page"));
            EXPECT_EQ(dataset(view, "probeMark"), "\"yes\"");
            EXPECT_EQ(dataset(view, "probeGlob"), "\"\"");
            EXPECT_EQ(style_variable(view, "--probe-guarded"), "\"\\\"probe-ext\\\"\"");
            EXPECT_EQ(style_variable(view, "--probe-plain"), "\"\\\"probe-ext\\\"\"");

            // From a content script: its web-accessible file, not its other files; a bad
            // argument rejects; a missing member is undefined.
            auto text = nlohmann::json::parse(dataset(view, "probe"), nullptr, false);
            auto probe = nlohmann::json::parse(text.is_string() ? text.get<std::string>() : "", nullptr, false);
            ASSERT_TRUE(probe.is_object()) << text;
            EXPECT_EQ(probe["war"], "war");
            // hidden.txt is not web-accessible, so a content script's fetch of it rejects even
            // though the file is the extension's own.
            EXPECT_TRUE(probe["hidden"].get<std::string>().starts_with("error: ")) << probe.dump();
            EXPECT_EQ(probe["populate"], "error: windows.getAll: \"populate\" must be a boolean");
            EXPECT_EQ(probe["sync"], "undefined");
        }
        {
            SCOPED_TRACE("an excluded glob and an included one");
            // *port-test* excludes the first entry, which takes its script and its guarded sheet
            // with it, while the third entry's plain sheet still applies.
            visit(server.url("/port-test/page"));
            EXPECT_EQ(dataset(view, "probeMark"), "\"\"");
            EXPECT_EQ(style_variable(view, "--probe-guarded"), "\"\"");
            EXPECT_EQ(style_variable(view, "--probe-plain"), "\"\\\"probe-ext\\\"\"");
            // /glob/ satisfies the second entry's include glob and does not hit the first entry's
            // exclude, so both scripts run.
            visit(server.url("/glob/page"));
            EXPECT_EQ(dataset(view, "probeGlob"), "\"yes\"");
            EXPECT_EQ(dataset(view, "probeMark"), "\"yes\"");
        }
        {
            SCOPED_TRACE("another port of the same host");
            // Same host on another port: the first entry's pattern names server's port, so neither
            // its script nor its sheet applies.
            visit(other.url("/page"));
            EXPECT_EQ(dataset(view, "probeMark"), "\"\"");
            EXPECT_EQ(style_variable(view, "--probe-guarded"), "\"\"");
        }
        {
            SCOPED_TRACE("entries that do not apply leave no error event: the page sees only its own");
            for (const auto& url : {other.url("/page"), server.url("/port-test/page"), server.url("/page")}) {
                SCOPED_TRACE(url);
                visit(url);
                // No error events so far: the entries that did not apply raised nothing the page
                // could see.
                EXPECT_EQ(in_page(view, "return seen;"), "[]");
                // An error of the page's own, after the scripts ran, still reaches all three.
                EXPECT_EQ(
                    in_page(view,
                            "setTimeout(() => { throw new Error('own'); });"
                            "await new Promise((resolve) => addEventListener('error', () => setTimeout(resolve)));"
                            "return seen;"),
                    "[\"capture Error: own\",\"bubble Error: own\",\"handler Error: own\"]");
            }
        }

        ASSERT_TRUE(run_until([] { return in_background("return globalThis.ready === true;") == "true"; }, 10s));
        {
            SCOPED_TRACE("fetch from the background: own files, a permitted host, not another one");
            // From the background page the extension reads any of its own files, hidden.txt
            // included.
            EXPECT_EQ(in_background("return await (await fetch(chrome.runtime.getURL('hidden.txt'))).text();"),
                      "\"hidden\"");
            EXPECT_EQ(in_background("return await (await fetch('" + server.url("/data") + "')).text();"),
                      "\"from-host\"");
            // Same server and port under localhost, which host_permissions do not list.
            std::string elsewhere = "http://localhost:" + std::to_string(server.port()) + "/data";
            EXPECT_EQ(in_background("try { await (await fetch('" + elsewhere +
                                    "')).text(); return 'read'; }"
                                    " catch (e) { return 'refused'; }"),
                      "\"refused\"");
        }
        {
            SCOPED_TRACE("every argument is checked");
            const std::pair<const char*, const char*> cases[] = {
                {"chrome.windows.getAll({populate: 'yes'})", "windows.getAll: \"populate\" must be a boolean"},
                {"chrome.windows.getCurrent({populate: 1})", "windows.getCurrent: \"populate\" must be a boolean"},
                {"chrome.windows.getLastFocused('x')", "windows.getLastFocused: the argument must be an object"},
                {"chrome.windows.getAll({windowTypes: 'normal'})",
                 "windows.getAll: \"windowTypes\" must be a list of strings"},
                {"chrome.tabs.get('1')", "tabs.get: the argument must be an integer"},
                {"chrome.tabs.query(5)", "tabs.query: the argument must be an object"},
                {"chrome.tabs.query({active: 'yes'})", "tabs.query: \"active\" must be a boolean"},
                {"chrome.tabs.query({url: [1]})", "tabs.query: \"url\" must be a string or a list of strings"},
                {"chrome.tabs.create({url: 5})", "tabs.create: \"url\" must be a string"},
                {"chrome.permissions.contains({permissions: 'storage'})",
                 "permissions.contains: \"permissions\" must be a list of strings"},
                {"chrome.permissions.request(null)", "permissions.request: the argument must be an object"},
                {"chrome.storage.local.get(5)",
                 "storage.local.get: the keys must be a string, a list of strings or an object"},
                {"chrome.storage.local.set('x')", "storage.local.set: the argument must be an object"},
                {"chrome.storage.local.remove({})",
                 "storage.local.remove: the keys must be a string or a list of strings"},
            };
            for (const auto& [call, message] : cases) {
                // Each expected message is JSON-quoted to match in_background's text form.
                EXPECT_EQ(in_background(std::string("try { await ") + call +
                                        "; return 'resolved'; } catch (e) { return e.message; }"),
                          nlohmann::json(message).dump())
                    << call;
            }
            // Still answering after them all.
            EXPECT_EQ(in_background("return (await chrome.windows.getAll({populate: true}))[0].tabs.length;"), "1");
        }
        {
            SCOPED_TRACE("callbacks: values, and runtime.lastError for failures, only during the callback");
            // In an array, JSON turns undefined into null, so the null here is lastError being
            // unset while a call that succeeded runs its callback.
            EXPECT_EQ(in_background(
                          "return await new Promise((resolve) => chrome.storage.local.set({k: 1}, () =>"
                          " chrome.storage.local.get('k', (items) => resolve([items, chrome.runtime.lastError]))));"),
                      "[{\"k\":1},null]");
            // lastError is set while the callback runs and is undefined again once it has
            // returned.
            EXPECT_EQ(in_background("const r = await new Promise((resolve) => chrome.tabs.get(999999, (tab) =>"
                                    " resolve([tab === undefined, chrome.runtime.lastError.message])));"
                                    " return [...r, chrome.runtime.lastError === undefined];"),
                      "[true,\"No tab with id: 999999\",true]");
            // In the callback form, an argument error comes through lastError instead of a
            // rejection.
            EXPECT_EQ(in_background(
                          "return await new Promise((resolve) => chrome.windows.getAll({populate: 'yes'}, () =>"
                          " resolve(chrome.runtime.lastError.message)));"),
                      "\"windows.getAll: \\\"populate\\\" must be a boolean\"");
        }
        {
            SCOPED_TRACE("feature detection");
            // Missing APIs are absent instead of stubbed, so typeof, === undefined and `in` all
            // report them missing, while the present ones are functions.
            EXPECT_EQ(in_background(
                          "return [typeof chrome.storage.sync, browser.contextualIdentities === undefined,"
                          " 'bookmarks' in chrome, typeof chrome.tabs.query, typeof chrome.storage.local.get];"),
                      "[\"undefined\",true,false,\"function\",\"function\"]");
        }
    });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Vorn] The extension probe-ext asks for a permission it cannot have here; skipped: "
                       "Unsupported scheme in match pattern \"icons://favicon/\""),
              std::string::npos)
        << log;
    // No load failure was logged for the extension.
    EXPECT_EQ(log.find("Could not read the extension"), std::string::npos) << log;
}

}
}
