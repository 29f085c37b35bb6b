// Without a notification server on the bus at start the delegate is not installed and
// notifications go through the notification plugin, which cannot report clicks and suppresses
// nothing, and fails while no server takes them.
#include <gtest/gtest.h>

#include "app/invoke/dispatcher.h"
#include "app/notification/user_notification_delegate.h"
#include "command_test_support.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "private_session_bus.h"

namespace vorn::test {
namespace {

const bool bus_installed = (use_private_session_bus(), true);

TEST(NotificationFallback, WithoutAServerTheCallFailsAndAServerThatStartsLaterShowsEveryWindows) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>page</title>");
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    run_app(builder, [&](kiln::App app) {
        EXPECT_FALSE(notification::install_native_notifications(app));
        EXPECT_FALSE(notification::native_notifications_enabled());
        std::vector<kiln::Window> windows;
        for (const char* label : {"vorn", "vorn-1"}) {
            auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(server.url("/"))).build();
            ASSERT_TRUE(window.ok()) << window.error();
            ASSERT_TRUE(wait_loaded(window->webview()));
            windows.push_back(*window);
        }
        const std::string notify = "{params: {id: 'n-1', title: 'Same', body: 'Text', icon: '/i.png'}}";
        for (const auto& window : windows) {
            auto answer = call_command(window.webview(), "send_notification", notify);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.payload.rfind("Failed to show notification: ", 0), 0u) << answer.payload;
        }
        // Looked for once at start, the server that comes later still gets them, unsuppressed.
        auto fake = fake_notification_server(7);
        ASSERT_TRUE(fake->ready());
        for (const auto& window : windows) {
            EXPECT_EQ(call_command(window.webview(), "send_notification", notify),
                      resolved(R"({"nativeClick":false,"suppressed":false})"))
                << window.label();
            EXPECT_EQ(call_command(window.webview(), "close_notification", "{id: 'n-1'}"), resolved("null"));
        }
        EXPECT_EQ(fake->call_count(), 2u);
    });
}

}
}
