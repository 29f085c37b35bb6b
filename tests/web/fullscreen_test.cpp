// Element fullscreen: with the engine's own, a video's requestFullscreen() fills the window
// (header bar and menu bar step aside) under a window manager and Escape leaves; with the
// engine's switched off, the page script does it with the native window's fullscreen and a
// stretching style.
#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/menu.h"
#include "loopback_server.h"
#include "stub_bridge.h"
#include "util/assets.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

// The video sits inside #player with #next after it, so a test can tell whether the video was
// moved out and later put back between the two; #direct is a direct child of body and #before is
// body's first child.
const char* kPlayerPage =
    "<!doctype html><html><head><title>player</title></head><body style='margin:0'>"
    "<div id=before>before</div>"
    "<div id=player style='width:320px;height:180px;margin:40px'><video id=video "
    "style='width:320px;height:180px'></video>"
    "<span id=next>controls</span></div>"
    "<p id=direct>direct child</p></body></html>";

// The asset text is copied into a std::string on each call, because both the window builder and
// the fixture options take the script as a string.
std::string fullscreen_script() { return std::string(assets::text("scripts/fullscreen.js")); }

TEST(EngineFullscreen, AVideoFillsTheWindowAndEscapeLeaves) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/player.html", kPlayerPage);
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // A one-entry app menu gives the window a menu bar, so the test can watch it step aside in
        // fullscreen and return afterwards.
        ASSERT_TRUE(kiln::set_app_menu(app, {{"File", {kiln::MenuItem::item(kiln::StandardItem::Quit)}}}).ok());
        // The fullscreen script is installed here too, but the engine's own fullscreen stays on,
        // so the check after loading expects the script to leave the page untouched.
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/player.html")))
                          .inner_size(800, 600)
                          .initialization_script(fullscreen_script(), false)
                          .build();
        ASSERT_TRUE(window.ok()) << window.error();
        auto* view = window->webview();
        auto* native = GTK_APPLICATION_WINDOW(window->gtk_window());
        // The GTK getter returns a gboolean, so the lambda compares it with TRUE to get a plain
        // bool.
        auto menubar_shown = [&] { return gtk_application_window_get_show_menubar(native) == TRUE; };
        // Checked before anything happens, so that the later EXPECT_FALSE shows a real change.
        ASSERT_TRUE(menubar_shown());
        ASSERT_TRUE(wait_loaded(view));
        // The engine has its own: the script left the page alone.
        EXPECT_EQ(eval_text(view,
                            "[document.fullscreenEnabled, !!window.__VORN_FULLSCREEN_POLYFILL__,"
                            " !!document.getElementById('vorn-fullscreen-style')]"),
                  "[true,false,false]");

        // The body runs as an async function; on failure the error text goes into the comparison,
        // so the failure message shows why the request was refused.
        auto asked = call_async_in(view, "await video.requestFullscreen(); return true;");
        EXPECT_EQ(asked.ok() ? *asked : asked.error(), "true");
        // The window manager applies fullscreen on its own schedule, so the state is polled up to
        // kWindowManagerWait instead of being read once.
        ASSERT_TRUE(run_until([&] { return *window->is_fullscreen(); }, kWindowManagerWait));
        GdkRectangle monitor{};
        // Fullscreen is measured against the primary monitor; on a 1920-pixel-wide monitor, for
        // example, the view's width must reach 1920.
        gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &monitor);
        ASSERT_TRUE(run_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) == monitor.width; }, 5s));
        // All four facts are checked in one string so that run_until retries until layout settles;
        // on a timeout the raw sizes are printed to show which one lagged.
        ASSERT_TRUE(run_until(
            [&] {
                return eval_text(view,
                                 "(() => { const r = video.getBoundingClientRect();"
                                 " return [document.fullscreenElement === video, r.width === innerWidth, r.height === "
                                 "innerHeight,"
                                 " innerWidth]; })()") == "[true,true,true," + std::to_string(monitor.width) + "]";
            },
            5s))
            << eval_text(view, "[innerWidth, innerHeight, video.getBoundingClientRect().width]");
        // The element covers the whole window: neither bar stays across its top.
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window->header_bar())));
        EXPECT_FALSE(menubar_shown());
        // The full monitor height is reached only when neither bar takes any room above the view.
        EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(view)), monitor.height);

        // Escape goes to the toplevel window, not to the page, so leaving must travel from the
        // native side back into the page.
        key_tap_in(GTK_WIDGET(window->gtk_window()), GDK_KEY_Escape);
        // The window leaves first, then the page's fullscreenElement clears, and only then are
        // both bars expected back.
        EXPECT_TRUE(run_until([&] { return !*window->is_fullscreen(); }, kWindowManagerWait));
        EXPECT_TRUE(run_until([&] { return eval_text(view, "document.fullscreenElement") == "null"; }, 5s));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->header_bar())));
        EXPECT_TRUE(menubar_shown());

        // Leaving through the window itself takes the page out of element fullscreen too.
        asked = call_async_in(view, "await video.requestFullscreen(); return true;");
        ASSERT_TRUE(run_until([&] { return *window->is_fullscreen(); }, kWindowManagerWait));
        // The exit starts from the native window; the page has to follow by itself, with no script
        // call.
        ASSERT_TRUE(window->set_fullscreen(false).ok());
        EXPECT_TRUE(run_until([&] { return eval_text(view, "document.fullscreenElement") == "null"; }, 5s));
        EXPECT_TRUE(run_until([&] { return !*window->is_fullscreen(); }, kWindowManagerWait));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->header_bar())));
        EXPECT_TRUE(menubar_shown());
    });
}

// The user's own fullscreen (F11) outlives an element's: when the element leaves, by Escape or by
// the page, the window stays fullscreen with both bars aside; only F11 brings them back.
TEST(EngineFullscreen, TheUsersFullscreenOutlivesAnElements) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server;
    server.serve("/player.html", kPlayerPage);
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        // A View menu with the standard Fullscreen item sits beside Quit; the F11 taps below stand
        // for the user's own fullscreen.
        ASSERT_TRUE(kiln::set_app_menu(app, {{"View", {kiln::MenuItem::item(kiln::StandardItem::Fullscreen)}},
                                             {"File", {kiln::MenuItem::item(kiln::StandardItem::Quit)}}})
                        .ok());
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/player.html")))
                          .inner_size(800, 600)
                          .initialization_script(fullscreen_script(), false)
                          .build();
        ASSERT_TRUE(window.ok()) << window.error();
        auto* view = window->webview();
        auto* toplevel = GTK_WIDGET(window->gtk_window());
        auto* native = GTK_APPLICATION_WINDOW(toplevel);
        // Both conditions must hold: the header bar hidden and the menu bar off.
        auto bars_aside = [&] {
            return !gtk_widget_get_visible(GTK_WIDGET(window->header_bar())) &&
                   !gtk_application_window_get_show_menubar(native);
        };
        ASSERT_TRUE(wait_loaded(view));
        // The window must be mapped before the window manager can fullscreen it and send state
        // events.
        ASSERT_TRUE(run_until([&] { return on_screen(window->gtk_window()); }, kWindowManagerWait));
        // Every time the window manager takes the window out of fullscreen.
        int left = 0;
        // The unary plus turns the capture-less lambda into a plain function pointer for
        // G_CALLBACK. It counts only events where the fullscreen bit changed and is now clear, and
        // it returns FALSE so that other handlers still run.
        auto on_state = +[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
            if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) &&
                !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
                ++*static_cast<int*>(data);
            return FALSE;
        };
        // The address of `left` is the user data; the same pointer is used to disconnect the
        // handler before `left` goes out of scope.
        g_signal_connect(toplevel, "window-state-event", G_CALLBACK(on_state), &left);
        // Reads the GDK window state directly; before the widget is realised there is no GDK
        // window, and the lambda answers false.
        auto window_fullscreen = [&] {
            auto* gdk = gtk_widget_get_window(toplevel);
            return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        };

        key_tap_in(toplevel, GDK_KEY_F11);
        ASSERT_TRUE(run_until(window_fullscreen, kWindowManagerWait));
        ASSERT_TRUE(bars_aside());

        const struct {
            const char* element;
            bool by_escape;
        } cases[] = {{"video", true}, {"player", false}, {"direct", true}, {"video", false}, {"player", true}};
        // The engine's change events mark each step as finished, its own side included.
        eval_text(view, "window.changes = 0; document.addEventListener('fullscreenchange', () => ++changes), 0");
        // The expected count of change events on the C++ side: each entry and each exit adds one,
        // so after the first case it is 2. changed() raises it and waits until the page's count
        // matches.
        int changes = 0;
        auto changed = [&] {
            ++changes;
            return run_until([&] { return eval_text(view, "changes") == std::to_string(changes); }, 5s);
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.element) + (c.by_escape ? " left by Escape" : " left by the page"));
            auto asked = call_async_in(view, std::string("await ") + c.element + ".requestFullscreen(); return true;");
            EXPECT_EQ(asked.ok() ? *asked : asked.error(), "true");
            // This is an ASSERT because the checks that follow assume the step has finished.
            ASSERT_TRUE(changed());
            EXPECT_EQ(eval_text(view, std::string("document.fullscreenElement === ") + c.element), "true");
            if (c.by_escape) key_tap_in(toplevel, GDK_KEY_Escape);
            else eval_text(view, "document.exitFullscreen(), 0");
            ASSERT_TRUE(changed());
            EXPECT_EQ(eval_text(view, "document.fullscreenElement"), "null");
            // The element has left, but the window must still be fullscreen.
            EXPECT_TRUE(*window->is_fullscreen());
            EXPECT_TRUE(bars_aside());
        }

        // Leaving the user's fullscreen is the first time the window left it at all.
        key_tap_in(toplevel, GDK_KEY_F11);
        ASSERT_TRUE(run_until([&] { return !window_fullscreen(); }, kWindowManagerWait));
        // None of the five element exits took the window out of fullscreen; the F11 tap is the
        // first and only exit.
        EXPECT_EQ(left, 1);
        EXPECT_FALSE(*window->is_fullscreen());
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->header_bar())));
        EXPECT_TRUE(gtk_application_window_get_show_menubar(native));
        g_signal_handlers_disconnect_by_data(toplevel, &left);
    });
}

// The engine's fullscreen is off here, and window commands go to a stub bridge, so only the page
// script can provide element fullscreen.
struct ScriptFullscreen : ::testing::Test {
    LoopbackServer server;
    std::unique_ptr<WebFixture> page;

    void SetUp() override {
        server.serve("/player.html", kPlayerPage);
        WebFixtureOptions options;
        // The config script runs in every frame; the stub bridge, style injector and fullscreen
        // script run only in the top frame, in that order.
        options.scripts = {
            {config_script("{}"), Frames::All},
            {stub_bridge_script("{'plugin:window|is_fullscreen': {value: true}}"), Frames::Top},
            {std::string(assets::text("scripts/style_injector.js")), Frames::Top},
            {fullscreen_script(), Frames::Top},
        };
        // Turning the engine's fullscreen off is what makes the script take over.
        options.configure_settings = [](WebKitSettings* settings) {
            webkit_settings_set_enable_fullscreen(settings, FALSE);
        };
        page = std::make_unique<WebFixture>(std::move(options));
        ASSERT_TRUE(page->load(server.url("/player.html")));
        // fullscreenEnabled can only become true here through the script.
        ASSERT_TRUE(page->wait_until("document.fullscreenEnabled === true"));
        // Each change event is recorded as type@target, for example "fullscreenchange@video", or
        // "@#document" for the document itself. fullscreenCalls() lists the value of every
        // set_fullscreen call, for example [true,false] after one entry and one exit.
        page->js(
            "window.changes = []; for (const type of ['fullscreenchange', 'webkitfullscreenchange'])"
            " document.addEventListener(type, (e) => changes.push(type + '@' + (e.target.id || e.target.nodeName)));"
            " window.fullscreenCalls = () => __vornStubCalls.filter((c) => c.command === "
            "'plugin:window|set_fullscreen')"
            ".map((c) => c.args.value); 0");
        // The window is fullscreen as last asked, or as the user left it (`userFullscreen`), unless
        // a test answers otherwise.
        page->js(
            "window.userFullscreen = false; Object.defineProperty(__vornStubAnswers, 'plugin:window|is_fullscreen',"
            " {configurable: true, enumerable: true, set: (answer) => { window.fullscreenAnswer = answer; },"
            " get: () => { if (window.fullscreenAnswer) return window.fullscreenAnswer;"
            " const calls = fullscreenCalls(); return {value: calls.length ? calls[calls.length - 1] : "
            "userFullscreen}; }"
            "}); 0");
    }
};

TEST_F(ScriptFullscreen, StretchesTheElementAndPutsItBackOnEscape) {
    // The stretching style may arrive either as a style element or as a single adopted style
    // sheet; both count.
    EXPECT_EQ(page->js("[!!window.__VORN_FULLSCREEN_POLYFILL__, !!document.getElementById('vorn-fullscreen-style')"
                       " || document.adoptedStyleSheets.length === 1, document.fullscreenElement]"),
              "[true,true,null]");
    // One set_fullscreen(true) call is made, and the video is moved to body, given a fixed
    // position and stretched to the viewport. Both event names fire on the document and on the
    // video, four events in all.
    EXPECT_EQ(page->js_async(
                  "await video.requestFullscreen(); const r = video.getBoundingClientRect();"
                  " return [fullscreenCalls(), document.fullscreenElement === video, document.webkitFullscreenElement "
                  "=== video,"
                  " video.parentNode === document.body, document.body.classList.contains('vorn-fullscreen-active'),"
                  " getComputedStyle(video).position, r.width === innerWidth, r.height === innerHeight, changes];"),
              "[[true],true,true,true,true,\"fixed\",true,true,"
              "[\"fullscreenchange@#document\",\"fullscreenchange@video\",\"webkitfullscreenchange@#document\","
              "\"webkitfullscreenchange@video\"]]");
    page->key_tap(GDK_KEY_Escape);
    // Eight events means the exit fired the same four events again.
    ASSERT_TRUE(page->wait_until("document.fullscreenElement === null && changes.length === 8"));
    // The exit sent set_fullscreen(false), returned the video between player and next, cleared
    // both classes and kept the 320px inline width.
    EXPECT_EQ(page->js("[fullscreenCalls(), video.parentNode === player, video.nextElementSibling === next,"
                       " video.className, document.body.className, video.style.width]"),
              "[[true,false],true,true,\"\",\"\",\"320px\"]");
}

// In the user's own fullscreen the element leaves alone, by Escape or by the page, also after a
// second element took its place: the window is never asked to leave.
TEST_F(ScriptFullscreen, TheUsersFullscreenOutlivesTheElements) {
    // The is_fullscreen stub now reports true even before any set_fullscreen call.
    page->js("window.userFullscreen = true; 0");
    EXPECT_EQ(page->js_async("await video.requestFullscreen(); return [document.fullscreenElement === video,"
                             " video.className, fullscreenCalls()];"),
              "[true,\"vorn-fullscreen-element\",[true]]");
    page->key_tap(GDK_KEY_Escape);
    ASSERT_TRUE(page->wait_until("document.fullscreenElement === null && changes.length === 8"));
    // After Escape the calls are still just [true]: the window was never asked to leave.
    EXPECT_EQ(page->js("[fullscreenCalls(), video.parentNode === player, video.className, document.body.className]"),
              "[[true],true,\"\",\"\"]");
    // Each of the three requests sends true and no exit ever sends false; both elements lose their
    // class once they leave.
    EXPECT_EQ(page->js_async("await direct.requestFullscreen(); await before.requestFullscreen();"
                             " await document.exitFullscreen(); return [fullscreenCalls(), document.fullscreenElement,"
                             " before.className, direct.className];"),
              "[[true,true,true],null,\"\",\"\"]");
}

TEST_F(ScriptFullscreen, ARefusedRequestLeavesThePlayerWhereItWas) {
    // The stub answers set_fullscreen with an error, so the request is refused.
    page->js(
        "__vornStubAnswers['plugin:window|set_fullscreen'] = {error: 'Command plugin:window|set_fullscreen not allowed "
        "by ACL'}; 0");
    // The request rejects with the stub's error text; the video stays in place with no class, and
    // no change event fires.
    EXPECT_EQ(page->js_async("try { await video.requestFullscreen(); return 'entered'; } catch (e) {"
                             " return [String(e), video.parentNode === player, video.className, "
                             "document.fullscreenElement, changes]; }"),
              "[\"Command plugin:window|set_fullscreen not allowed by ACL\",true,\"\",null,[]]");
}

TEST_F(ScriptFullscreen, LeavingThroughTheWindowPutsTheElementBack) {
    EXPECT_EQ(page->js_async("await direct.requestFullscreen(); return [direct.nextElementSibling, direct.className];"),
              "[null,\"vorn-fullscreen-element\"]");  // a direct child of body is not moved
    // This assignment goes through the setter into fullscreenAnswer, so is_fullscreen now reports
    // false; the script has 1500ms to notice.
    page->js("__vornStubAnswers['plugin:window|is_fullscreen'] = {value: false}; 0");
    ASSERT_TRUE(page->wait_until("document.fullscreenElement === null", 1500ms));
    // #direct keeps its place after #player, and the last two events recorded are the
    // webkit-prefixed ones, on the document and then on #direct.
    EXPECT_EQ(page->js("[direct.className, direct.previousElementSibling === player, changes.slice(-2)]"),
              "[\"\",true,[\"webkitfullscreenchange@#document\",\"webkitfullscreenchange@direct\"]]");
}

TEST_F(ScriptFullscreen, ANewElementSendsTheEarlierOneBack) {
    // #before is requested while the video still holds fullscreen.
    page->js_async("await video.requestFullscreen(); await before.requestFullscreen(); return 0;");
    // The video is back in #player without its class before #before takes over.
    EXPECT_EQ(page->js("[document.fullscreenElement === before, video.parentNode === player, video.className,"
                       " before.parentNode === document.body]"),
              "[true,true,\"\",true]");
    // After the exit, #before is back where it started, as body's first element.
    EXPECT_EQ(
        page->js_async(
            "await document.exitFullscreen(); return [before.className, document.body.firstElementChild === before];"),
        "[\"\",true]");
}

}
}
