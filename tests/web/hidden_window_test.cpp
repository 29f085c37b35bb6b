// A window built hidden (the main window until its reveal) already lays its page out at the
// window's size.
#include <gtest/gtest.h>

#include "app_harness.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "page_eval.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

TEST(HiddenWindow, PageHasTheWindowsSizeAtItsLoadEvent) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/",
                 "<!doctype html><body><script>addEventListener('load', () => {"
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

        // Shown, the view gets the window's size; the page had it already at its load event.
        ASSERT_TRUE(window->show().ok());
        GtkWidget* view = GTK_WIDGET(window->webview());
        ASSERT_TRUE(run_until(
            [&] {
                return gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())) &&
                       gtk_widget_get_allocated_width(view) == 900;
            },
            5s));
        const int height = gtk_widget_get_allocated_height(view);
        EXPECT_GT(height, 600);
        EXPECT_EQ(*at_load, "\"900x" + std::to_string(height) + "\"");

        // The page keeps that size through its next frames, drawn after the view was shown.
        auto shown = call_async_in(
            window->webview(),
            "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));"
            " return innerWidth + 'x' + innerHeight;");
        EXPECT_EQ(shown.ok() ? *shown : shown.error(), *at_load);
    });
}

}
}
