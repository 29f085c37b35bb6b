// A dead web content process is reloaded at most twice a minute, across all windows.
#include <gtest/gtest.h>

#include "app/recovery/web_process_recovery.h"
#include "command_test_support.h"
#include "framework/builder.h"
#include "loopback_server.h"

namespace vorn::test {
namespace {

std::size_t fetches(const LoopbackServer& server, const std::string& path) {
    std::size_t count = 0;
    for (const auto& request : server.requests())
        if (request.path == path) ++count;
    return count;
}

TEST(WebProcessRecovery, ReloadsTwiceAMinuteAndThenLeavesTheViewAlone) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    // Not stored, so that every reload reaches the server.
    for (std::string name : {"one", "two"})
        server.route("/" + name, [name](const Request&) {
            Response response;
            response.body = "<!doctype html><p>" + name + "</p>";
            response.headers = {{"Cache-Control", "no-store"}};
            return response;
        });
    kiln::Builder builder;
    builder.on_web_process_terminated(recovery::on_web_process_terminated);
    run_app(builder, [&](kiln::App app) {
        auto one = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/one"))).build();
        auto two = kiln::WindowBuilder(app, "vorn-1", kiln::WebviewUrl::external(server.url("/two"))).build();
        ASSERT_TRUE(one.ok() && two.ok());
        ASSERT_TRUE(wait_loaded(one->webview()));
        ASSERT_TRUE(wait_loaded(two->webview()));
        ASSERT_EQ(fetches(server, "/one"), 1u);

        // Each termination that is recovered loads the page again. The hook runs within the
        // termination, so a reload it asks for is a load on its way when the call returns: the
        // recovered terminations show one there, and the refused ones must not.
        auto kill_and_wait = [&](const kiln::Window& window, const std::string& path, bool reloaded) {
            std::size_t before = fetches(server, path);
            webkit_web_view_terminate_web_process(window.webview());
            EXPECT_EQ(webkit_web_view_is_loading(window.webview()) != FALSE, reloaded) << path;
            if (reloaded) {
                EXPECT_TRUE(run_until([&] { return fetches(server, path) > before; }, 10s)) << path;
                EXPECT_TRUE(wait_loaded(window.webview()));
                EXPECT_EQ(js_value(window.webview(), "document.body.textContent"), "\"" + path.substr(1) + "\"");
            } else {
                EXPECT_EQ(fetches(server, path), before) << path;
            }
        };
        kill_and_wait(*one, "/one", true);
        kill_and_wait(*two, "/two", true);  // another window, the same limit
        kill_and_wait(*one, "/one", false);
        kill_and_wait(*two, "/two", false);
    });
}

}
}
