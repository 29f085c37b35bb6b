// History steps, the way home, reload and the title-bar buttons, in the real engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/invoke/dispatcher.h"
#include "app/nav_buttons/nav_buttons.h"
#include "app/navigation/history.h"
#include "app/state/multi_window_state.h"
#include "command_test_support.h"
#include "framework/builder.h"
#include "loopback_server.h"

namespace vorn::test {
namespace {

// Each named page shows its name as title and text, and sets window.vornConfig with url
// '/fallback'. The home action falls back to that address while no configuration state has been
// put in the app.
std::string page(const std::string& name) {
    return "<!doctype html><title>" + name + "</title><script>window.vornConfig = {url: '/fallback'};</script><p>" +
           name + "</p>";
}

void serve_pages(LoopbackServer& server) {
    // Serves /a, /b, /c, /home and /fallback, each built by page(), plus the counting /counter
    // route below.
    for (std::string name : {"a", "b", "c", "home", "fallback"}) server.serve("/" + name, page(name));
    // Counts its loads, so a reload shows.
    server.route("/counter", [count = std::make_shared<int>(0)](const Request&) {
        // The count lives in a shared_ptr captured by value, so every copy of the handler
        // increments the same counter. The first load shows 1 and a reload shows 2.
        Response response;
        response.body = "<!doctype html><p>" + std::to_string(++*count) + "</p>";
        // no-store makes a reload fetch the page again instead of showing a cached copy, which
        // would still read 1.
        response.headers = {{"Cache-Control", "no-store"}};
        return response;
    });
}

std::string path_of(WebKitWebView* view) {
    std::string uri = webkit_web_view_get_uri(view);
    return uri.substr(uri.find('/', uri.find("//") + 2));
}

// Waits until the view shows `path` and has finished loading it.
::testing::AssertionResult arrives_at(WebKitWebView* view, const std::string& path) {
    // Polls for up to ten seconds. The URI is checked for null before path_of builds a std::string
    // from it.
    bool arrived = run_until(
        [&] {
            return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) && path_of(view) == path &&
                   js_value(view, "document.readyState") == "\"complete\"";
        },
        10s);
    if (arrived) return ::testing::AssertionSuccess();
    // On failure, the message names the path the view is at instead.
    return ::testing::AssertionFailure() << "still at " << path_of(view) << " instead of " << path;
}

// Both pointers stay null unless find_buttons finds the group, and the tests assert that both are
// set before using them.
struct NavButtons {
    GtkWidget* back = nullptr;
    GtkWidget* forward = nullptr;
};

// Scans the header bar's direct children for the widget named "vorn-nav-buttons". Its first child
// is taken as back and its second as forward, but only when it has exactly two. If several match,
// the last one wins. The lists are freed with g_list_free, which frees the list cells, not the
// widgets.
NavButtons find_buttons(const kiln::Window& window) {
    NavButtons found;
    GList* children = gtk_container_get_children(GTK_CONTAINER(window.header_bar()));
    for (GList* item = children; item; item = item->next) {
        auto* widget = GTK_WIDGET(item->data);
        if (std::string(gtk_widget_get_name(widget)) != "vorn-nav-buttons") continue;
        GList* pair = gtk_container_get_children(GTK_CONTAINER(widget));
        if (g_list_length(pair) == 2) found = {GTK_WIDGET(pair->data), GTK_WIDGET(pair->next->data)};
        g_list_free(pair);
    }
    g_list_free(children);
    return found;
}

// Back and forward enabled as expected, after the history has had time to tell the buttons.
::testing::AssertionResult buttons_are(const NavButtons& buttons, bool back, bool forward) {
    // Waits up to five seconds, since the buttons' sensitivity is set only after the history tells
    // them, not at once.
    bool settled = run_until(
        [&] {
            return gtk_widget_get_sensitive(buttons.back) == back &&
                   gtk_widget_get_sensitive(buttons.forward) == forward;
        },
        5s);
    if (settled) return ::testing::AssertionSuccess();
    // The failure message reports both sensitivities as they stand.
    return ::testing::AssertionFailure() << "back " << gtk_widget_get_sensitive(buttons.back) << ", forward "
                                         << gtk_widget_get_sensitive(buttons.forward);
}

// gtk_widget_get_tooltip_text returns a newly allocated string, which GCharPtr frees. A widget
// without a tooltip gives "".
std::string tooltip(GtkWidget* widget) {
    GCharPtr text(gtk_widget_get_tooltip_text(widget));
    return text ? text.get() : "";
}

// Builds the window and waits until it shows the address's last path segment. For example,
// ".../counter" waits for "/counter". EXPECT is used because ASSERT cannot return a value from
// this function.
kiln::Window open_window(const kiln::App& app, const std::string& label, const std::string& url) {
    auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(url)).build();
    EXPECT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(arrives_at(window->webview(), url.substr(url.rfind('/'))));
    return *window;
}

TEST(HistoryNavigation, ButtonsFollowThePagesHistory) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    serve_pages(server);
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    run_app(builder, [&](kiln::App app) {
        // LANGUAGE is set before the buttons are built, because their tooltips take the language
        // preferred at that moment.
        setenv("LANGUAGE", "en_US", 1);
        auto window = open_window(app, "vorn", server.url("/a"));
        auto* view = window.webview();
        nav_buttons::install(window);
        NavButtons buttons = find_buttons(window);
        ASSERT_TRUE(buttons.back && buttons.forward);
        EXPECT_EQ(tooltip(buttons.back), "Back");
        EXPECT_EQ(tooltip(buttons.forward), "Forward");
        EXPECT_TRUE(gtk_widget_get_visible(buttons.back) && gtk_widget_get_visible(buttons.forward));
        // On the first page there is nothing to step back or forward to.
        EXPECT_TRUE(buttons_are(buttons, false, false));

        ASSERT_TRUE(window.navigate(server.url("/b")).ok());
        ASSERT_TRUE(arrives_at(view, "/b"));
        EXPECT_TRUE(buttons_are(buttons, true, false));
        ASSERT_TRUE(window.navigate(server.url("/c")).ok());
        ASSERT_TRUE(arrives_at(view, "/c"));

        // The page's command and the buttons step through the same history.
        EXPECT_EQ(call_command(view, "webview_navigate", "{action: 'back'}"), resolved("null"));
        ASSERT_TRUE(arrives_at(view, "/b"));
        EXPECT_TRUE(buttons_are(buttons, true, true));
        gtk_button_clicked(GTK_BUTTON(buttons.back));
        ASSERT_TRUE(arrives_at(view, "/a"));
        EXPECT_TRUE(buttons_are(buttons, false, true));
        gtk_button_clicked(GTK_BUTTON(buttons.forward));
        ASSERT_TRUE(arrives_at(view, "/b"));
        EXPECT_EQ(call_command(view, "webview_navigate", "{action: 'forward'}"), resolved("null"));
        ASSERT_TRUE(arrives_at(view, "/c"));
        EXPECT_TRUE(buttons_are(buttons, true, false));

        // A step forward with nowhere to go changes nothing.
        navigation::history_step(window, false);
        EXPECT_EQ(path_of(view), "/c");
        // A step back, later on the same path, lands one entry back: the forward step went nowhere.
        navigation::history_step(window, true);
        ASSERT_TRUE(arrives_at(view, "/b"));
        EXPECT_TRUE(buttons_are(buttons, true, true));

        // Tooltips take the language preferred when a window's buttons are built.
        setenv("LANGUAGE", "zh_TW", 1);
        auto other = open_window(app, "vorn-1", server.url("/a"));
        nav_buttons::install(other);
        NavButtons other_buttons = find_buttons(other);
        ASSERT_TRUE(other_buttons.back && other_buttons.forward);
        EXPECT_EQ(tooltip(other_buttons.back), "上一頁");
        EXPECT_EQ(tooltip(other_buttons.forward), "下一頁");
        EXPECT_EQ(tooltip(buttons.back), "Back");
        // The language is restored so the rest of the run sees English.
        setenv("LANGUAGE", "en_US", 1);
    });
}

TEST(HistoryNavigation, HomeAndReload) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    serve_pages(server);
    kiln::Builder builder;
    builder.invoke_handler(invoke::invoke_handler);
    run_app(builder, [&](kiln::App app) {
        auto window = open_window(app, "vorn", server.url("/counter"));
        auto* view = window.webview();
        // The first load of /counter shows 1.
        EXPECT_EQ(js_value(view, "document.body.textContent"), "\"1\"");
        EXPECT_EQ(call_command(view, "webview_navigate", "{action: 'reload'}"), resolved("null"));
        // During the reload the body can be momentarily absent, hence the guarded read.
        EXPECT_TRUE(run_until(
            [&] { return js_value(view, "document.body ? document.body.textContent : ''") == "\"2\""; }, 10s));

        // Without the configuration state, home is the page's own configured address.
        ASSERT_TRUE(window.navigate(server.url("/a")).ok());
        ASSERT_TRUE(arrives_at(view, "/a"));
        EXPECT_EQ(call_command(view, "webview_navigate", "{action: 'home'}"), resolved("null"));
        EXPECT_TRUE(arrives_at(view, "/fallback"));

        // With one "web" window entry pointing at /home, and the multi-window state holding this
        // configuration, home goes to the entry's address instead of the page's own '/fallback'.
        config::VornConfig config;
        config::WindowConfig entry;
        entry.url_type = "web";
        entry.url = server.url("/home");
        config.windows.push_back(entry);
        app.emplace<state::MultiWindowState>(kiln::FrameworkConfig{}, config);
        EXPECT_EQ(call_command(view, "webview_navigate", "{action: 'home'}"), resolved("null"));
        EXPECT_TRUE(arrives_at(view, "/home"));
    });
}

}
}
