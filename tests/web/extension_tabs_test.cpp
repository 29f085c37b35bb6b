// How the application's windows look to extensions: the key window's view is the active tab,
// closed windows drop out, page windows come forward instead of opening twice, and the
// extension's own requests for missing pages or new tabs are refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/extensions/host.h"
#include "app/extensions/pages.h"
#include "app/window/build_window.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// "alpha" (version 2, background scripts, an options page) and "beta" (version 3, a service
// worker, no page).
std::string write_extensions(const TempFolder& dir) {
    std::string root = dir.file("extensions");
    write_file(root + "/alpha/manifest.json", R"({"manifest_version": 2, "name": "Alpha", "permissions": ["tabs"],
        "background": {"scripts": ["bg.js"]}, "options_ui": {"page": "o.html"}})");
    write_file(root + "/alpha/bg.js", "globalThis.alphaReady = true;");
    write_file(root + "/alpha/o.html", "<!doctype html><title>Alpha options</title><p>o</p>");
    write_file(root + "/beta/manifest.json",
               R"({"manifest_version": 3, "name": "Beta", "background": {"service_worker": "bg.js"}})");
    write_file(root + "/beta/bg.js", "globalThis.betaReady = true;");
    return root;
}

std::string in_background(const std::string& label, const std::string& body) {
    auto& host = extensions::host_state();
    if (!host) return "<no host>";
    auto views = host->controller->page_views(label);
    if (views.empty()) return "<no background>";
    auto value = call_async_in(views.front().get(), body);
    return value.ok() ? *value : "<" + value.error() + ">";
}

bool is_active(const kiln::Window& window) { return gtk_window_is_active(window.gtk_window()); }

TEST(ExtensionTabs, ActiveTabFollowsTheKeyWindowAndClosedWindowsDropOut) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/main", "<!doctype html><title>Main page</title><p>m</p>");
    server.serve("/extra", "<!doctype html><title>Extra page</title><p>e</p>");
    TempFolder dir;
    std::string folder = write_extensions(dir);
    kiln::Builder builder;
    testing::internal::CaptureStderr();
    run_app(builder, [&](kiln::App app) {
        auto config = extensions_site_config(server.url("/main"), folder);
        auto build = [&](const std::string& label, const std::string& path) {
            window::WindowRequest request{kiln::WebviewUrl::external(server.url(path)), std::nullopt, label, false};
            auto window = window::build_window(app, config, framework_config(), request);
            EXPECT_TRUE(window.ok()) << window.error();
            return *window;
        };
        auto main = build("vorn", "/main");
        // A tab's title is its view's, which may come after the load has ended.
        ASSERT_EQ(wait_for_title(main.webview(), "Main page"), "Main page");
        // Every extension has arrived: a later wait runs at once.
        bool ran = false;
        extensions::when_ready([&] { ran = true; });
        EXPECT_TRUE(ran);

        auto extra = build("vorn-1", "/extra");
        ASSERT_EQ(wait_for_title(extra.webview(), "Extra page"), "Extra page");
        ASSERT_TRUE(
            run_until([] { return in_background("alpha", "return globalThis.alphaReady === true;") == "true"; }, 10s));

        // In the background (no window key), the first registered tab is the active one.
        std::string active = in_background("alpha",
                                           "return (await chrome.tabs.query({active: true})).map(t => t.title);");
        EXPECT_EQ(active, "[\"Main page\"]");

        // The additional window shown and key: its tab is active, and only it.
        ASSERT_TRUE(extra.show().ok());
        ASSERT_TRUE(extra.set_focus().ok());
        EXPECT_TRUE(run_until([&] { return is_active(extra); }, kWindowManagerWait));
        {
            EXPECT_EQ(in_background("alpha", "return (await chrome.tabs.query({active: true})).map(t => t.title);"),
                      "[\"Extra page\"]");
        }
        EXPECT_EQ(in_background("alpha", "return (await chrome.tabs.query({})).length;"), "2");

        // A closed window's tab is gone from the answers at once.
        ASSERT_TRUE(extra.destroy().ok());
        ASSERT_TRUE(run_until(
            [&] { return in_background("alpha", "return (await chrome.tabs.query({})).length;") == "1"; }, 5s));
        EXPECT_EQ(in_background("alpha", "return (await chrome.tabs.query({})).map(t => t.title);"), "[\"Main page\"]");

        // A popup shares its opener's engine state but not the host's configuration: no tab.
        kiln::NewWindowFeatures features;
        features.opener = main.webview();
        window::WindowRequest popup_request{kiln::WebviewUrl::external("about:blank"), features, "vorn-popup-1", true};
        auto popup = window::build_window(app, config, framework_config(), popup_request);
        ASSERT_TRUE(popup.ok()) << popup.error();
        // A window built after it gets a tab: by then the popup would have one too.
        auto later = build("vorn-2", "/extra");
        ASSERT_TRUE(wait_loaded(later.webview()));
        // The later tab's title arrives after its tab, so wait for the titles themselves.
        const char* titles = "return (await chrome.tabs.query({})).map(t => t.title).sort();";
        EXPECT_TRUE(run_until([&] { return in_background("alpha", titles) == "[\"Extra page\",\"Main page\"]"; }, 5s))
            << in_background("alpha", titles);

        // Version 3 service workers run too; a request for a missing options page is refused.
        ASSERT_TRUE(
            run_until([] { return in_background("beta", "return globalThis.betaReady === true;") == "true"; }, 10s));
        // Answered once the request was handled.
        in_background("beta", "await chrome.runtime.openOptionsPage();");

        // The options page window is brought forward, also from the taskbar, not opened twice.
        extensions::open_extension_page("alpha");
        auto& host = extensions::host_state();
        ASSERT_EQ(host->pages.size(), 1u);
        auto page = host->pages.begin()->second;
        ASSERT_TRUE(
            run_until([&] { return page->is_visible() && on_screen(GTK_WINDOW(page->widget())); }, kWindowManagerWait));
        gtk_window_iconify(GTK_WINDOW(page->widget()));
        EXPECT_TRUE(run_until([&] { return page->is_minimized(); }, kWindowManagerWait));
        {
            extensions::open_extension_page("alpha");
            EXPECT_EQ(host->pages.begin()->second, page);
            EXPECT_TRUE(run_until([&] { return page->is_visible(); }, kWindowManagerWait));
        }
        EXPECT_EQ(host->pages.size(), 1u);
        EXPECT_EQ(extensions::open_page("beta"), std::nullopt);
        EXPECT_EQ(extensions::open_page("alpha"), "o.html");
    });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Vorn] The extension beta has no page to show"), std::string::npos) << log;
}

}
}
