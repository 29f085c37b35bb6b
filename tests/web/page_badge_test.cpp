// The badge set by the page: navigator.setAppBadge and clearAppBadge through the real bridge
// reach the launcher-entry signal on the session bus.
#include <gtest/gtest.h>

#include "app/invoke/dispatcher.h"
#include "command_test_support.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "stub_bridge.h"
#include "util/assets.h"

namespace vorn::test {
namespace {

// Checks that navigator.setAppBadge and clearAppBadge, called from a page that has the
// configuration, bridge and event scripts injected and the invoke dispatcher installed, each
// produce a launcher-entry update on the session bus; a LauncherEntryListener reads each update's
// desktop URI of the app, visibility and count.
TEST(PageBadge, SetAndClearReachTheLauncherEntry) {
    ASSERT_TRUE(ensure_gtk());
    LauncherEntryListener listener;
    // A missing peer means there is no session bus, so the test stops here with a hint.
    ASSERT_TRUE(listener.peer) << "no session bus: run inside scripts/with-display.sh";
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>page</title><p>page</p>");
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    run_app(builder, [&](kiln::App app) {
        // The configuration script is injected before the bridge and event scripts, in the order
        // given here.
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/")))
                          .initialization_script(config_script("{}"), true)
                          .initialization_script(std::string(assets::text("scripts/bridge.js")), false)
                          .initialization_script(std::string(assets::text("scripts/event.js")), false)
                          .build();
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(wait_loaded(window->webview()));
        std::size_t seen = 0;
        // after runs a badge call, requires its promise to resolve to undefined, then returns the
        // next update past seen; with no update it yields a default Update, so the checks fail
        // instead of reading nothing.
        auto after = [&](const std::string& call) {
            auto done = call_async_in(window->webview(), "return (await " + call + ") === undefined;");
            EXPECT_EQ(done.ok() ? *done : done.error(), "true") << call;
            return listener.next(seen).value_or(LauncherEntryListener::Update{});
        };
        auto update = after("navigator.setAppBadge(3)");
        EXPECT_EQ(update.app_uri, "application://" + test_app_info().identifier + ".desktop");
        EXPECT_TRUE(update.visible);
        EXPECT_EQ(update.count, 3);
        EXPECT_FALSE(after("navigator.clearAppBadge()").visible);
        // The indicator label is no count: docks show nothing for it.
        EXPECT_FALSE(after("navigator.setAppBadge()").visible);
        // A fractional count is truncated: 7.9 becomes 7.
        EXPECT_EQ(after("navigator.setAppBadge(7.9)").count, 7);
    });
}

}
}
