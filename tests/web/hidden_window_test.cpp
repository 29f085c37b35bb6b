// A window built hidden (the main window until its reveal) already lays its page out at the
// window's size.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

TEST(HiddenWindow, PageHasTheWindowsSizeAtItsLoadEvent) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/", "<!doctype html><body><script>addEventListener('load', () => {"
                      " window.atLoad = [innerWidth, innerHeight, document.visibilityState]; });</script>");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/")))
                          .inner_size(900, 700)
                          .visible(false)
                          .build();
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(wait_loaded(window->webview()));
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window->gtk_window())));
        auto at_load = eval_in(window->webview(), "window.atLoad[0] + 'x' + window.atLoad[1]");
        ASSERT_TRUE(at_load.ok()) << at_load.error();
        EXPECT_EQ(*at_load, "\"900x" + std::to_string(std::stoi(at_load->substr(5))) + "\"");
        EXPECT_GT(std::stoi(at_load->substr(5)), 600) << *at_load;

        // Shown, the page keeps that size: the hidden layout was the real one.
        ASSERT_TRUE(window->show().ok());
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())); }, 5s));
        pump(300ms);
        auto shown = eval_in(window->webview(), "innerWidth + 'x' + innerHeight");
        EXPECT_EQ(shown.ok() ? *shown : shown.error(), *at_load);
    });
}

}
}
