// The extension host in the real engine, with a fixture extension of our own: content scripts
// where their pattern matches, the background answering runtime messages, tabs, storage and
// the options page windows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/extensions/host.h"
#include "app/extensions/pages.h"
#include "app/window/build_window.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "platform/extensions/local_storage.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Builds the fixture folder from the VORN_SOURCE_DIR environment variable, so the test has to run
// with that variable set to the source tree.
std::string fixtures() { return std::string(std::getenv("VORN_SOURCE_DIR")) + "/tests/fixtures/extensions"; }

// The `|| ''` turns an unset data attribute into an empty string, which eval_text returns as the
// JSON text "\"\"". The checks below therefore compare against "\"\"", never an empty std::string.
std::string dataset(WebKitWebView* view, const std::string& key) {
    return eval_text(view, "document.documentElement.dataset." + key + " || ''");
}

// Takes the first page view the controller holds for "notes-ext". It returns nullptr both before
// the host exists and before the background view is created, so callers can keep polling.
WebKitWebView* background_view() {
    auto& host = extensions::host_state();
    if (!host) return nullptr;
    auto views = host->controller->page_views("notes-ext");
    return views.empty() ? nullptr : views.front().get();
}

// Runs `body` as the body of an async function in the background view. On success it returns the
// result's text; on failure it returns the error in angle brackets. A failure then shows up inside
// an EXPECT_EQ message, and run_until polls simply see a non-matching string.
std::string in_background(const std::string& body) {
    auto* view = background_view();
    if (!view) return "<no background>";
    auto value = call_async_in(view, body);
    return value.ok() ? *value : "<" + value.error() + ">";
}

TEST(Extensions, HostRunsTheFixtureExtension) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/match/page", "<!doctype html><title>Matched page</title><p>m</p>");
    server.serve("/match/skip", "<!doctype html><title>Skipped</title><p>s</p>");
    server.serve("/other", "<!doctype html><title>Other page</title><p>o</p>");
    kiln::Builder builder;
    // Stderr is captured for the whole app run, so the broken extension's log lines can be
    // searched once run_app has returned.
    testing::internal::CaptureStderr();
    run_app(builder, [&](kiln::App app) {
        // With restore_last_url off, the window opens the requested URL rather than one saved by
        // an earlier run in the same data folder.
        auto config = site_config(server.url("/match/page"), [](config::WindowConfig& w, config::VornConfig& c) {
            c.extensions_dir = fixtures();
            w.restore_last_url = false;
        });
        window::WindowRequest request{kiln::WebviewUrl::external(server.url("/match/page")), std::nullopt, "vorn",
                                      false};
        auto built = window::build_window(app, config, framework_config(), request);
        ASSERT_TRUE(built.ok()) << built.error();
        auto* view = built->webview();
        // The start page waits for the extensions.
        EXPECT_STREQ(webkit_web_view_get_uri(view), "about:blank");
        // The URI leaves about:blank only once the extensions have arrived and the real start page
        // has been loaded.
        ASSERT_TRUE(wait_loaded(view));
        EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), server.url("/match/page"));

        // Discovery names it from its messages; the broken one is listed but never loads.
        auto& host = extensions::host_state();
        ASSERT_TRUE(host.has_value());
        // Both fixture folders are discovered, and the one at index 1 takes its name from its
        // messages. A single context means only one of them was loaded.
        ASSERT_EQ(host->extensions.size(), 2u);
        EXPECT_EQ(host->extensions[1].name, "Vorn Notes");
        EXPECT_EQ(host->contexts.size(), 1u);

        {
            SCOPED_TRACE("content script and runtime.sendMessage to the background");
            // The reply is written into the page only after the content script's message has made
            // a round trip to the background, so the test polls for it.
            EXPECT_TRUE(run_until([&] { return dataset(view, "vornNotesReply") != "\"\""; }, 10s));
            EXPECT_EQ(dataset(view, "vornNotes"), "\"notes-ext\"");
            std::string reply = dataset(view, "vornNotesReply");
            EXPECT_NE(reply.find("pong"), std::string::npos) << reply;
            EXPECT_NE(reply.find("Hello tab"), std::string::npos) << reply;
            EXPECT_NE(reply.find("/match/page"), std::string::npos) << reply;
            // The page's own world sees no extension API.
            EXPECT_EQ(eval_text(view, "typeof chrome === 'undefined' || !chrome.runtime"), "true");
        }
        {
            SCOPED_TRACE("content scripts only where the pattern matches");
            // Each path leaves the attribute empty. A fresh document replaces the matched one, so
            // any value still present would have to come from a content script run on that path.
            for (const char* path : {"/other", "/match/skip"}) {
                ASSERT_TRUE(built->navigate(server.url(path)).ok());
                // The URI changes before the new document has finished loading, so the test waits
                // for both conditions.
                ASSERT_TRUE(run_until(
                    [&] {
                        return std::string(webkit_web_view_get_uri(view)) == server.url(path) &&
                               !webkit_web_view_is_loading(view);
                    },
                    10s));
                // Content scripts run by the end of the document, before the load that ended.
                EXPECT_EQ(dataset(view, "vornNotes"), "\"\"") << path;
            }
        }
        {
            SCOPED_TRACE("tabs and windows");
            // A tab reports the title its view has, which may come after the load has ended.
            ASSERT_EQ(wait_for_title(view, "Skipped"), "Skipped");
            // The single built window is the only tab, so an active tab in the current window must
            // be the navigated view.
            std::string tabs = in_background("return await chrome.tabs.query({active: true, currentWindow: true});");
            EXPECT_NE(tabs.find("\"url\":\"" + server.url("/match/skip") + "\""), std::string::npos) << tabs;
            EXPECT_NE(tabs.find("\"title\":\"Skipped\""), std::string::npos) << tabs;
            EXPECT_NE(tabs.find("\"active\":true"), std::string::npos) << tabs;
            // The rejection is caught and its message returned, so the refusal's exact wording can
            // be compared.
            std::string created = in_background(
                "try { await chrome.tabs.create({url: 'http://127.0.0.1/'}); return 'created'; }"
                "catch (e) { return e.message; }");
            EXPECT_EQ(created, "\"Tabs cannot be created in this application\"");
            EXPECT_EQ(in_background("return (await chrome.windows.getAll()).length;"), "1");
            EXPECT_EQ(in_background("return await chrome.permissions.contains({permissions: ['storage'], origins: "
                                    "['http://127.0.0.1/x/*']});"),
                      "true");
            EXPECT_EQ(in_background("return typeof chrome.bookmarks;"), "\"undefined\"");
        }
        {
            SCOPED_TRACE("storage.local is kept in the data folder");
            // After set, remove and get, only "count" is left; a requested key that is missing is
            // simply left out of get's result.
            EXPECT_EQ(in_background("await chrome.storage.local.set({count: 5, name: 'n'});"
                                    "await chrome.storage.local.remove('name');"
                                    "return await chrome.storage.local.get(['count', 'name']);"),
                      "{\"count\":5}");
            // The file is opened again through a separate LocalStorage, which shows the value has
            // reached disk. get returns an object keyed by the name, hence the {"count":5} dump.
            std::string path = *app.app_data_dir() + "/web-extensions/" + extensions::kControllerIdentifier +
                               "/notes-ext/local-storage.json";
            // What a later start reads back.
            auto reopened = platform::extensions::LocalStorage::create(path);
            EXPECT_EQ(reopened->get("count")->dump(), "{\"count\":5}");
        }
        {
            SCOPED_TRACE("options page from the menu and from the extension");
            ASSERT_EQ(extensions::extension_menu_items(host->extensions).size(), 2u);
            // Opening the same extension's page twice leaves a single entry in `pages`. Entries
            // are keyed "label/page", as the lookup further down shows.
            extensions::open_extension_page("notes-ext");
            extensions::open_extension_page("notes-ext");
            ASSERT_EQ(host->pages.size(), 1u);
            auto first = host->pages.begin()->second;
            EXPECT_TRUE(first->is_visible());
            // A page's title arrives after its load has ended, so the wait covers both the end of
            // loading and a non-null title.
            ASSERT_TRUE(run_until(
                [&] { return !webkit_web_view_is_loading(first->view()) && webkit_web_view_get_title(first->view()); },
                10s));
            EXPECT_EQ(eval_text(first->view(), "document.getElementById('options').textContent"), "\"options\"");
            // getURL with a leading slash resolves under the webkit-extension scheme, with the
            // extension's label as the host.
            EXPECT_EQ(eval_text(first->view(), "chrome.runtime.getURL('/x.png')"),
                      "\"webkit-extension://notes-ext/x.png\"");

            // An extension page's view never shows another site, which would reach its API. The
            // navigation asks for a decision before a timer the page starts later ends, so that
            // decision has been made when the page's later answer comes; one let through reaches
            // the handler connected after the view's own.
            std::vector<std::string> let_through;
            // Returning FALSE leaves the decision to handlers connected earlier. Only navigation
            // actions are recorded, as the URIs of their requests.
            g_signal_connect(first->view(), "decide-policy",
                             G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
                                 if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                                 auto* action = webkit_navigation_policy_decision_get_navigation_action(
                                     WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                                 static_cast<std::vector<std::string>*>(data)->push_back(
                                     webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
                                 return FALSE;
                             }),
                             &let_through);
            // The trailing `1` gives the script a plain result instead of the assigned URL.
            eval_text(first->view(), "location.href = '" + server.url("/other") + "'; 1");
            // Waiting on a zero-delay timer inside the page gives the navigation decision time to
            // be made first.
            EXPECT_TRUE(call_async_in(first->view(), "await new Promise((r) => setTimeout(r, 0)); return 1;").ok());
            // The handler holds a pointer to `let_through`, so it is disconnected before that
            // vector goes out of scope.
            g_signal_handlers_disconnect_by_data(first->view(), &let_through);
            EXPECT_EQ(let_through, std::vector<std::string>{});
            EXPECT_TRUE(g_str_has_prefix(webkit_web_view_get_uri(first->view()), "webkit-extension://notes-ext/"))
                << webkit_web_view_get_uri(first->view());

            // Both answered, so both handled: the second found the first's window.
            in_background("await chrome.runtime.openOptionsPage(); await chrome.runtime.openOptionsPage();");
            // The test waits for at least two windows. The exact check after it then shows the
            // second openOptionsPage reused the first call's window instead of adding a third.
            ASSERT_TRUE(run_until([&] { return host->pages.size() >= 2; }, 5s));
            EXPECT_EQ(host->pages.size(), 2u);

            // A closed page window is replaced by a new one.
            gtk_window_close(GTK_WINDOW(first->widget()));
            // Closing a window takes effect through the main loop, so its hiding is awaited before
            // the page is asked for again.
            ASSERT_TRUE(run_until([&] { return !first->is_visible(); }, 5s));
            extensions::open_extension_page("notes-ext");
            EXPECT_NE(host->pages["notes-ext/options.html"], first);
            EXPECT_TRUE(host->pages["notes-ext/options.html"]->is_visible());
        }
        // Refused and logged within the call: no page of it opens.
        extensions::open_extension_page("broken-ext");
        // No key under the broken extension's label may exist in `pages` after the refused
        // request.
        for (const auto& [key, page] : host->pages) EXPECT_FALSE(key.starts_with("broken-ext/")) << key;
    });
    std::string log = testing::internal::GetCapturedStderr();
    // Both messages come from the broken extension: the first from reading its manifest at
    // discovery, the second from the refused page request above.
    EXPECT_NE(log.find("[Vorn] Could not read the extension broken-ext: Unsupported \"manifest_version\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[Vorn] The extension broken-ext is not loaded"), std::string::npos) << log;
}

}
}
