// Without a notification server on the bus the delegate is not installed and notifications go
// through the notification plugin, which cannot report clicks and suppresses nothing.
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

TEST(NotificationFallback, WithoutAServerEveryWindowGetsPlainAnswers) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>page</title>");
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    run_app(builder, [&](kiln::App app) {
        EXPECT_FALSE(notification::install_native_notifications(app));
        EXPECT_FALSE(notification::native_notifications_enabled());
        for (const char* label : {"vorn", "vorn-1"}) {
            auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(server.url("/"))).build();
            ASSERT_TRUE(window.ok()) << window.error();
            ASSERT_TRUE(wait_loaded(window->webview()));
            // The same message from both windows: neither is suppressed.
            EXPECT_EQ(call_command(window->webview(), "send_notification",
                                   "{params: {id: 'n-1', title: 'Same', body: 'Text', icon: '/i.png'}}"),
                      resolved(R"({"nativeClick":false,"suppressed":false})"))
                << label;
            EXPECT_EQ(call_command(window->webview(), "close_notification", "{id: 'n-1'}"), resolved("null"));
        }
    });
}

}
}
