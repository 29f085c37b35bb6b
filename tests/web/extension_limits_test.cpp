// What an extension may reach and what it cannot, in the real engine: web-accessible files only
// for the page origins their entry matches, messages only to itself, its page windows closing
// themselves, messages with a null placeholder, and calls nested too deep refused; failures of
// a message's receiver reach its sender; dialogs of the background page answer at once.
#include <gtest/gtest.h>

#include <cstring>

#include "app/extensions/host.h"
#include "app/extensions/pages.h"
#include "app/window/build_window.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Builds one extension folder, war-ext, under an "extensions" root and returns the root, which is
// the folder that open_extensions_window is given; the test uses the options page, the background
// worker and the locale below.
std::string write_extension(const TempFolder& dir) {
    std::string root = dir.file("extensions");
    std::string ext = root + "/war-ext";
    write_file(ext + "/manifest.json", R"({"manifest_version": 3, "name": "War", "version": "1",
        "default_locale": "en", "options_page": "options.html", "background": {"service_worker": "bg.js"},
        "web_accessible_resources": [
          {"resources": ["/viewer.html"], "matches": ["http://127.0.0.1/*"]},
          {"resources": ["local.txt"], "matches": ["http://localhost/some/path/*"]},
          {"resources": ["all.txt"], "matches": ["<all_urls>"]},
          {"resources": ["friends.txt"], "extension_ids": ["*"]}]})");
    // The placeholder "who" is declared in lower case and used as $WHO$, and it takes $1 from the
    // substitutions; "nobody" is null, and the i18n checks below expect it to read as empty.
    write_file(ext + "/_locales/en/messages.json", R"({
        "hello": {"message": "Hello $WHO$ and $NOBODY$", "placeholders": {"who": {"content": "$1"}, "nobody": null}}})");
    // Fails on request: throws, rejects, or answers what cannot be sent.
    write_file(ext + "/bg.js", R"(chrome.runtime.onMessage.addListener((m, s, respond) => {
  if (m === 'throw') throw new Error('thrown here');
  if (m === 'reject') return Promise.reject(new Error('rejected here'));
  if (m === 'reject-text') return Promise.reject('just text');
  if (m === 'cycle') { const o = {}; o.o = o; respond(o); return; }
  if (m === 'function') { respond(() => 1); return; }
  if (m === 'bigint') return Promise.resolve(1n);
  respond('own');
});)");
    // The options page is what open_extension_page opens later, and that window then sends
    // messages to bg.js.
    write_file(ext + "/options.html", "<!doctype html><title>War options</title><p>o</p>");
    // Each file's body is its own name, so a fetch's answer shows which file came back;
    // private.txt is in no entry and must always be refused.
    for (const char* name : {"viewer.html", "local.txt", "all.txt", "friends.txt", "private.txt"})
        write_file(ext + "/" + name, name);
    return root;
}

// Gives the first page view the host keeps for war-ext, or nullptr while the host or the
// background page does not exist yet, so the callers can poll until the worker has started.
WebKitWebView* background() {
    auto& host = extensions::host_state();
    if (!host) return nullptr;
    auto views = host->controller->page_views("war-ext");
    return views.empty() ? nullptr : views.front().get();
}

// Gives the result as the JSON text the expectations compare (a string comes back quoted), or the
// error in angle brackets so that a failed call shows up in the assertion message instead of
// matching by accident.
std::string in_view(WebKitWebView* view, const std::string& body) {
    if (!view) return "<no view>";
    auto value = call_async_in(view, body);
    return value.ok() ? *value : "<" + value.error() + ">";
}

TEST(ExtensionLimits, ResourcesMessagesWindowsAndDepth) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/page", "<!doctype html><title>Limits</title><p>p</p>");
    TempFolder dir;
    std::string folder = write_extension(dir);
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto built = open_extensions_window(app, server.url("/page"), folder);
        ASSERT_TRUE(built);
        auto* view = built->webview();
        // Each block below runs script in the background page, so the test first waits until it
        // answers a trivial call.
        ASSERT_TRUE(run_until([] { return in_view(background(), "return 1;") == "1"; }, 10s));

        {
            SCOPED_TRACE("web-accessible files reach only the origins their entry matches");
            // Navigates to the page, waits until that URI has finished loading, then fetches the
            // extension file from the page's own script; any rejection becomes 'refused', so the
            // answer is either a file's body or that word.
            auto fetched = [&](const std::string& page, const std::string& file) {
                EXPECT_TRUE(built->navigate(page).ok());
                EXPECT_TRUE(run_until(
                    [&] {
                        return std::string(webkit_web_view_get_uri(view)) == page && !webkit_web_view_is_loading(view);
                    },
                    10s));
                return in_view(view, "try { return await (await fetch('webkit-extension://war-ext/" + file +
                                         "')).text(); } catch (e) { return 'refused'; }");
            };
            std::string here = server.url("/page");
            // The same server and port under another host name, so only the host differs from
            // `here`.
            std::string local = "http://localhost:" + std::to_string(server.port()) + "/page";
            struct Case {
                std::string page, file, answer;
            };
            const Case cases[] = {
                {here, "viewer.html", "\"viewer.html\""}, {here, "/viewer.html", "\"viewer.html\""},
                {here, "local.txt", "\"refused\""},       {here, "all.txt", "\"all.txt\""},
                {here, "friends.txt", "\"refused\""},     {here, "private.txt", "\"refused\""},
                {local, "viewer.html", "\"refused\""},    {local, "local.txt", "\"local.txt\""},
                {local, "all.txt", "\"all.txt\""},
            };
            // The page and file go into the message so that a failing case can be told apart from
            // the others.
            for (const auto& c : cases) EXPECT_EQ(fetched(c.page, c.file), c.answer) << c.page << " " << c.file;
        }
        {
            SCOPED_TRACE("runtime.sendMessage reaches only the extension itself");
            // A message to another extension id rejects with the missing-receiver error instead of
            // being delivered.
            EXPECT_EQ(in_view(background(),
                              "try { await chrome.runtime.sendMessage('other-ext', {kind: 'x'}); return 'delivered'; }"
                              " catch (e) { return e.message; }"),
                      "\"Could not establish connection. Receiving end does not exist.\"");
            // Callback form: undefined stands in the options slot, and the callback reads the same
            // message from runtime.lastError.
            EXPECT_EQ(
                in_view(background(),
                        "return await new Promise((resolve) => chrome.runtime.sendMessage('other-ext', 'x',"
                        " undefined, () => resolve(chrome.runtime.lastError && chrome.runtime.lastError.message)));"),
                "\"Could not establish connection. Receiving end does not exist.\"");
        }
        {
            SCOPED_TRACE("a null placeholder reads as empty, and null substitutions put in nothing");
            // ['you'] fills $1 into WHO and the null NOBODY adds nothing: "Hello you and ".
            EXPECT_EQ(in_view(background(), "return chrome.i18n.getMessage('hello', ['you']);"), "\"Hello you and \"");
            // With null substitutions $1 is empty too, which leaves two spaces: "Hello  and ".
            EXPECT_EQ(in_view(background(), "return chrome.i18n.getMessage('hello', null);"), "\"Hello  and \"");
        }
        {
            SCOPED_TRACE("dialogs in the background page answer at once, with a line");
            // The notice for each dialog goes to stderr, so capture starts before the call and
            // ends with GetCapturedStderr before any other capture.
            testing::internal::CaptureStderr();
            // alert gives undefined, confirm gives false and prompt gives null, all without
            // waiting for a user.
            EXPECT_EQ(in_view(background(), "return [alert('a') === undefined, confirm('c'), prompt('p', 'd')];"),
                      "[true,false,null]");
            std::string log = testing::internal::GetCapturedStderr();
            for (const char* name : {"alert", "confirm", "prompt"})
                EXPECT_NE(log.find(std::string("[Vorn] The background page of the extension war-ext called ") + name +
                                   "(), which background pages answer at once without a dialog"),
                          std::string::npos)
                    << log;
        }
        {
            SCOPED_TRACE("a call nested deeper than the limit is refused, and the next one answered");
            // 300 nested arrays go past the limit; only the prefix is compared because the line
            // and column come after it.
            std::string refused = in_view(
                background(),
                "let v = 1; for (let i = 0; i < 300; ++i) v = [v];"
                "try { await chrome.storage.local.set({deep: v}); return 'stored'; } catch (e) { return e.message; }");
            EXPECT_TRUE(
                refused.starts_with("\"Malformed extension API call: recursion limit exceeded at line 1 column "))
                << refused;
            // 200 levels stay under the limit and come back from storage intact, with the depth
            // counted by unwrapping; this also shows the channel still answers after the refusal.
            EXPECT_EQ(in_view(background(),
                              "let v = 1; for (let i = 0; i < 200; ++i) v = [v];"
                              "await chrome.storage.local.set({deep: v});"
                              "let got = (await chrome.storage.local.get('deep')).deep, depth = 0;"
                              "while (Array.isArray(got)) { got = got[0]; ++depth; } return depth;"),
                      "200");
        }
        {
            SCOPED_TRACE("window.close() in an extension page closes its window");
            extensions::open_extension_page("war-ext");
            auto& host = extensions::host_state();
            ASSERT_EQ(host->pages.size(), 1u);
            // The page object is kept, and the entry it belongs to is read again after the window
            // closes and opens again.
            auto page = host->pages.begin()->second;
            ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(page->view()) && page->is_visible(); }, 10s));
            // The trailing 1 gives eval_text a value to return, since close() returns nothing.
            eval_text(page->view(), "window.close(); 1");
            EXPECT_TRUE(run_until([&] { return !page->is_visible(); }, 5s));
            // Opened again from the menu as any closed page window is.
            extensions::open_extension_page("war-ext");
            EXPECT_TRUE(host->pages.begin()->second->is_visible());
        }
        {
            SCOPED_TRACE("a receiving listener's failure reaches the sender, promise and callback alike");
            // This block relies on the previous one: the options page it reopened is the sender
            // here, and bg.js is the receiver.
            auto* options = extensions::host_state()->pages.begin()->second->view();
            // Waits until the view has loaded the extension page and has the chrome object before
            // it sends anything.
            ASSERT_TRUE(run_until(
                [&] {
                    return in_view(options, "return location.protocol + typeof chrome;") ==
                           "\"webkit-extension:object\"";
                },
                10s));
            // A plain message reaches bg.js's listener, which answers 'own'; this shows the path
            // works before any failure is tried.
            EXPECT_EQ(in_view(options, "return await chrome.runtime.sendMessage('hi');"), "\"own\"");
            const std::pair<const char*, const char*> failures[] = {
                {"throw", "thrown here"},
                {"reject", "rejected here"},
                {"reject-text", "just text"},
                {"cycle", "The answer cannot be sent: "},
                {"function", "The answer cannot be sent: a function is not a message"},
                {"bigint", "The answer cannot be sent: a bigint is not a message"},
            };
            for (const auto& [kind, reason] : failures) {
                SCOPED_TRACE(kind);
                std::string body = std::string("try { await chrome.runtime.sendMessage('") + kind +
                                   "'); return 'resolved'; } catch (e) { return e.message; }";
                std::string rejected = in_view(options, body);
                // json(reason).dump() quotes the reason, and substr(0, strlen + 1) keeps the
                // opening quote but drops the closing one: for "thrown here" the prefix is
                // "\"thrown here", which still matches when the message goes on, as it does for
                // the cycle.
                EXPECT_TRUE(rejected.starts_with(nlohmann::json(reason).dump().substr(0, std::strlen(reason) + 1)))
                    << rejected;
                std::string callback = in_view(
                    options, std::string("return await new Promise((resolve) =>"
                                         " chrome.runtime.sendMessage('") +
                                 kind +
                                 "', (answer) => resolve([answer === undefined,"
                                 " chrome.runtime.lastError && chrome.runtime.lastError.message])));");
                // The callback gets no answer, and lastError carries the same message the promise
                // rejected with; `rejected` is already quoted JSON, so joining them gives the
                // array's text.
                EXPECT_EQ(callback, "[true," + rejected + "]");
            }
        }
    });
}

}
}
