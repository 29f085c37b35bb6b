// Popups in the real engine: which page requests open one, how it is built and numbered, and
// how it goes when its page closes it.
#include <gtest/gtest.h>

#include "app/state/multi_window_state.h"
#include "app/window/windows.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// The page keeps the engine's window.open before any page script could replace it, so these
// tests see the native policy alone.
const char* opener_page =
    "<!doctype html><html><head><script>window.engineOpen = window.open.bind(window);</script></head>"
    "<body>opener</body></html>";

struct Site {
    LoopbackServer server;
    Site() {
        server.serve("/", opener_page);
        server.serve("/popup", "<!doctype html><p>popup</p>");
    }
    std::string popup() const { return js_quote(server.url("/popup")); }
};

// Calls the engine's window.open in the main window; "true" when a window came back.
std::string open_from(const kiln::Window& opener, const std::string& arguments) {
    auto opened = eval_in(opener.webview(), "engineOpen(" + arguments + ") !== null");
    return opened.ok() ? *opened : "<" + opened.error() + ">";
}

// The site's 400 by 300 popup, opened from `main`, once its page has loaded.
std::optional<kiln::Window> open_loaded_popup(const kiln::App& app, const kiln::Window& main, const Site& site) {
    if (open_from(main, site.popup() + ", '_blank', 'width=400,height=300'") != "true") return std::nullopt;
    auto popup = wait_window(app, "vorn-popup-1");
    if (!popup || !wait_loaded(popup->webview())) return std::nullopt;
    return popup;
}

std::pair<int, int> default_size(const kiln::Window& window) {
    int width = 0, height = 0;
    gtk_window_get_default_size(window.gtk_window(), &width, &height);
    return {width, height};
}

kiln::Window start_main(const kiln::App& app, const config::VornConfig& config) {
    auto framework = framework_config();
    app.emplace<state::MultiWindowState>(framework, config);
    auto main = window::create_main_window(app, config, framework, "vorn");
    EXPECT_TRUE(main.ok()) << main.error();
    EXPECT_TRUE(wait_loaded(main->webview()));
    return *main;
}

TEST(Popups, WithoutNewWindowOnlySizedRequestsAndBlankPagesOpen) {
    ASSERT_TRUE(ensure_gtk());
    Site site;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(site.server.url("/"),
                                  [](config::WindowConfig& w, config::VornConfig&) { w.new_window = false; });
        auto main = start_main(app, config);

        EXPECT_EQ(open_from(main, site.popup() + ", '_blank', 'width=400,height=300'"), "true");
        auto popup = wait_window(app, "vorn-popup-1");
        ASSERT_TRUE(popup);
        EXPECT_TRUE(is_visible(*popup));
        EXPECT_EQ(title_of(*popup), "127.0.0.1");
        EXPECT_EQ(default_size(*popup), std::make_pair(400, 300));
        ASSERT_TRUE(wait_loaded(popup->webview()));
        EXPECT_EQ(*popup->url(), site.server.url("/popup"));
        // The popup's page talks to the native side as itself.
        EXPECT_EQ(*eval_in(popup->webview(), "__KILN_INTERNALS__.metadata.currentWindow.label"), "\"vorn-popup-1\"");

        // Refused requests return null and use up no number.
        EXPECT_EQ(open_from(main, site.popup()), "false");
        EXPECT_EQ(open_from(main, site.popup() + ", '_blank', 'width=400'"), "false");
        EXPECT_EQ(open_from(main, site.popup() + ", '_blank', 'left=10,top=10'"), "false");
        EXPECT_EQ(open_from(main, "'about:blank'"), "true");
        auto blank = wait_window(app, "vorn-popup-2");
        ASSERT_TRUE(blank);
        EXPECT_TRUE(is_visible(*blank));
        EXPECT_EQ(app.windows().size(), 3u);

        // Additional windows and popups share one counter.
        window::open_additional_window_safe(app);
        auto additional = wait_window(app, "vorn-3");
        ASSERT_TRUE(additional);
        EXPECT_FALSE(is_visible(*additional));
        EXPECT_EQ(open_from(main, site.popup() + ", 'named', 'width=300,height=200'"), "true");
        EXPECT_TRUE(wait_window(app, "vorn-popup-4"));

        // Without a page-load hook, the three-second timer shows the additional window.
        EXPECT_TRUE(run_until([&] { return is_visible(*additional); }, 5s));
    });
}

TEST(Popups, TitleFollowsNonBlankPageTitles) {
    ASSERT_TRUE(ensure_gtk());
    Site site;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto main = start_main(app, site_config(site.server.url("/")));
        auto popup = open_loaded_popup(app, main, site);
        ASSERT_TRUE(popup);
        EXPECT_EQ(title_of(*popup), "127.0.0.1");
        // The menu bar's commands act on the focused window, the popup too.
        ASSERT_TRUE(GTK_IS_APPLICATION_WINDOW(popup->gtk_window()));
        EXPECT_TRUE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(popup->gtk_window())));
        ASSERT_TRUE(eval_in(popup->webview(), "document.title = 'Report 7'").ok());
        EXPECT_TRUE(run_until([&] { return title_of(*popup) == "Report 7"; }, 3s)) << title_of(*popup);
        ASSERT_TRUE(eval_in(popup->webview(), "document.title = ' \\t '").ok());
        ASSERT_TRUE(eval_in(popup->webview(), "document.title = ''").ok());
        // The view has reported the blank title, which the window's title follows as it comes.
        ASSERT_TRUE(run_until([&] { return view_title(popup->webview()).empty(); }, 3s));
        EXPECT_EQ(title_of(*popup), "Report 7");
        // The main window keeps its configured title without multi_window.
        ASSERT_TRUE(eval_in(main.webview(), "document.title = 'Page title'").ok());
        ASSERT_TRUE(run_until([&] { return view_title(main.webview()) == "Page title"; }, 3s));
        EXPECT_EQ(title_of(main), "岚溪 Lystrand");
    });
}

TEST(Popups, WithNewWindowEveryRequestOpensAndEntersFullscreenWhenAsked) {
    ASSERT_TRUE(ensure_gtk());
    Site site;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto config = site_config(site.server.url("/"), [](config::WindowConfig& w, config::VornConfig&) {
            w.new_window = true;
            w.fullscreen = true;
        });
        auto main = start_main(app, config);

        EXPECT_EQ(open_from(main, site.popup()), "true");
        auto plain = wait_window(app, "vorn-popup-1");
        ASSERT_TRUE(plain);
        EXPECT_TRUE(is_visible(*plain));
        auto fullscreen = plain->is_fullscreen();
        EXPECT_TRUE(fullscreen.ok() && *fullscreen);

        // A width alone gives the configured size.
        EXPECT_EQ(open_from(main, site.popup() + ", '_blank', 'width=400'"), "true");
        auto wide = wait_window(app, "vorn-popup-2");
        ASSERT_TRUE(wide);
        EXPECT_EQ(default_size(*wide), std::make_pair(1440, 900));

        // Features separated by spaces count like the engine counts them.
        EXPECT_EQ(open_from(main, site.popup() + ", '_blank', 'width=500 height=400'"), "true");
        auto spaced = wait_window(app, "vorn-popup-3");
        ASSERT_TRUE(spaced);
        EXPECT_EQ(default_size(*spaced), std::make_pair(500, 400));
    });
}

TEST(Popups, PageThatClosesItsPopupHidesItAtOnceAndDestroysItASecondLater) {
    ASSERT_TRUE(ensure_gtk());
    Site site;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto main = start_main(app, site_config(site.server.url("/")));
        auto popup = open_loaded_popup(app, main, site);
        ASSERT_TRUE(popup);

        auto closed_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(eval_in(popup->webview(), "window.close(); 0").ok());
        EXPECT_TRUE(run_until([&] { return !is_visible(*popup); }, 500ms));
        EXPECT_TRUE(app.get_window("vorn-popup-1").has_value());
        EXPECT_TRUE(run_until([&] { return !app.get_window("vorn-popup-1"); }, 3s));
        auto took = std::chrono::steady_clock::now() - closed_at;
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 2500ms);
        EXPECT_TRUE(popup->destroyed());
        // The main window stays; its own page cannot close it.
        ASSERT_TRUE(eval_in(main.webview(), "window.close(); 0").ok());
        // A popup closed after it goes the same delayed way; once it is gone, so would the main
        // window be.
        EXPECT_EQ(open_from(main, site.popup() + ", '_blank', 'width=400,height=300'"), "true");
        auto later = wait_window(app, "vorn-popup-2");
        ASSERT_TRUE(later && wait_loaded(later->webview()));
        ASSERT_TRUE(eval_in(later->webview(), "window.close(); 0").ok());
        EXPECT_TRUE(run_until([&] { return !app.get_window("vorn-popup-2"); }, 3s));
        EXPECT_TRUE(app.get_window("vorn").has_value());
        EXPECT_FALSE(main.destroyed());
    });
}

// The engine's own context menu for a right click on `view`'s page: whether it came, and whether
// it offered "Inspect Element". It is never shown.
struct EngineMenu {
    bool shown = false;
    bool inspect = false;
};

EngineMenu right_click_menu(WebKitWebView* view) {
    EngineMenu menu;
    auto handler = g_signal_connect(
        view, "context-menu",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitContextMenu* items, GdkEvent*, WebKitHitTestResult*, gpointer data) -> gboolean {
                auto* seen = static_cast<EngineMenu*>(data);
                seen->shown = true;
                for (GList* item = webkit_context_menu_get_items(items); item; item = item->next)
                    if (webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)) ==
                        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT)
                        seen->inspect = true;
                return TRUE;
            }),
        &menu);
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (auto type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        if (!target) break;
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = event->button.y = 20;
        event->button.button = 3;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON3_MASK : GdkModifierType(0);
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    run_until([&] { return menu.shown; }, 5s);
    g_signal_handler_disconnect(view, handler);
    return menu;
}

TEST(Popups, NoWindowOffersTheInspector) {
    ASSERT_TRUE(ensure_gtk());
    Site site;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto main = start_main(app, site_config(site.server.url("/")));
        auto popup = open_loaded_popup(app, main, site);
        ASSERT_TRUE(popup);
        gtk_widget_show(GTK_WIDGET(main.gtk_window()));
        for (const auto& window : {main, *popup}) {
            SCOPED_TRACE(window.label());
            auto menu = right_click_menu(window.webview());
            EXPECT_TRUE(menu.shown);
            EXPECT_FALSE(menu.inspect);
        }
    });
}

}
}
