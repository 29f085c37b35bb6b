// The page behaviour script in the engine: zoom, plain-text paste, drag strip, keys, deferred close
// and the navigation fallback.
#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "util/assets.h"
#include "util/gobject_ptr.h"
#include "stub_bridge.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// Tests the injected page behaviour script inside a WebKit view: zoom stored per origin and sent
// through set_zoom, the navigation fallback, plain-text paste, the drag strip, key handling,
// deferred window close and resistance to a page that replaces DOM functions. Each test builds a
// WebFixture from page_scripts, given a configuration and optionally stub answers, loads one of
// the pages the fixture serves, and reads what the script asked of the native side from the
// __vornStubCalls record. Refusals are tested by giving a command an error answer. Real input
// comes from synthesized clicks and keys, while dispatched DOM events reach cases real input
// cannot.
const char* kPlainPage = "<!doctype html><html><body><p id=text>plain text</p></body></html>";

// Returns the arguments of each recorded call to command as a JSON array in call order, or "[]"
// when there was none.
std::string args_of(WebFixture& page, const std::string& command) {
    return page.js("__vornStubCalls.filter(c => c.command === " + js_quote(command) + ").map(c => c.args)");
}

struct PageBehaviour : ::testing::Test {
    LoopbackServer server;
    void SetUp() override {
        // The pages are minimal: strip.html only styles the #vorn-top-dom element the script
        // creates, own-strip.html brings its own, editor.html counts the paste events the page
        // receives, and keys.html records each keydown as key:keyCode.
        server.serve("/page.html", kPlainPage);
        server.serve("/home.html", "<!doctype html><title>home</title><p>home</p>");
        server.serve("/strip.html",
                     "<!doctype html><style>#vorn-top-dom{position:fixed;top:0;left:0;right:0;height:30px}"
                     "</style><body><p>below the strip</p></body>");
        server.serve("/own-strip.html",
                     "<!doctype html><body><div id=vorn-top-dom style='height:30px'></div><p>page strip</p></body>");
        server.serve("/editor.html",
                     "<!doctype html><body><div id=editor contenteditable style='min-height:40px'></div>"
                     "<script>window.pagePastes = 0; editor.addEventListener('paste', () => pagePastes++);"
                     "</script></body>");
        server.serve("/keys.html",
                     "<!doctype html><body><input id=field><script>window.seen = [];"
                     "field.addEventListener('keydown', e => seen.push(e.key + ':' + e.keyCode));</script></body>");
        server.serve("/long.html", "<!doctype html><body><div style='height:5000px'>tall</div></body>");
    }
};

// ---- Zoom -------------------------------------------------------------------------------------

TEST_F(PageBehaviour, StartZoomPrefersStoredValueOverConfiguration) {
    struct Case {
        const char* stored;  // nullptr: nothing stored
        const char* config;
        const char* sent;  // set_zoom arguments at page start
        const char* stored_after;
    };
    // Absent, 100 or 0 in the configuration send nothing and store nothing; any other configured
    // value is sent and stored. A stored value beats the configuration, an empty stored value
    // counts as absent, and an unreadable one becomes 100, which is then sent and stored.
    const Case cases[] = {
        {nullptr, "{}", "[]", "null"},
        {nullptr, "{\"zoom\":100}", "[]", "null"},
        {nullptr, "{\"zoom\":0}", "[]", "null"},
        {nullptr, "{\"zoom\":120}", "[{\"percent\":120}]", "\"120%\""},
        {"110%", "{\"zoom\":150}", "[{\"percent\":110}]", "\"110%\""},
        {"110%", "{}", "[{\"percent\":110}]", "\"110%\""},
        {"", "{\"zoom\":90}", "[{\"percent\":90}]", "\"90%\""},
        {"wide", "{}", "[{\"percent\":100}]", "\"100%\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stored=") + (c.stored ? c.stored : "<none>") + " config=" + c.config);
        WebFixture page(page_scripts(c.config));
        ASSERT_TRUE(page.load(server.url("/page.html")));
        // The first load gives the page its origin so localStorage can be set or cleared; the
        // second load is the one whose start-up zoom is checked.
        if (c.stored) {
            page.js("localStorage.setItem('htmlZoom', " + js_quote(c.stored) + "); 0");
            ASSERT_TRUE(page.load(server.url("/page.html")));
        } else {
            page.js("localStorage.clear(); 0");
            ASSERT_TRUE(page.load(server.url("/page.html")));
        }
        EXPECT_EQ(args_of(page, "set_zoom"), c.sent);
        EXPECT_EQ(page.js("localStorage.getItem('htmlZoom')"), c.stored_after);
    }
}

TEST_F(PageBehaviour, ZoomStepsAreBoundedAndStored) {
    struct Case {
        const char* stored;  // nullptr: nothing stored
        const char* call;
        const char* sent;
        const char* stored_after;
    };
    // Steps are 10 points, kept within 30 and 200: 190 goes to 200, 250 is pulled down to 200, and
    // 35 - 10 = 25 is raised to 30. Fractions survive, and an unreadable or missing stored value
    // counts as 100. setZoom is not bounded, so 300 passes, while a value that is not a number
    // resets to 100.
    const Case cases[] = {
        {nullptr, "zoomIn()", "110", "110%"},
        {"", "zoomIn()", "110", "110%"},
        {"190%", "zoomIn()", "200", "200%"},
        {"200%", "zoomIn()", "200", "200%"},
        {"250%", "zoomIn()", "200", "200%"},
        {"100%", "zoomOut()", "90", "90%"},
        {"30%", "zoomOut()", "30", "30%"},
        {"35%", "zoomOut()", "30", "30%"},
        {"110.5%", "zoomIn()", "120.5", "120.5%"},
        {"rubbish", "zoomOut()", "90", "90%"},
        {"150%", "setZoom('100%')", "100", "100%"},
        {nullptr, "setZoom('not a number')", "100", "100%"},
        {nullptr, "setZoom('110.5')", "110.5", "110.5%"},
        {nullptr, "setZoom(125)", "125", "125%"},
        {nullptr, "setZoom('300%')", "300", "300%"},
    };
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " with " + (c.stored ? c.stored : "<none>"));
        page.js(c.stored ? "localStorage.setItem('htmlZoom', " + js_quote(c.stored) + "); 0"
                         : std::string("localStorage.removeItem('htmlZoom'); 0"));
        // Clearing the call record first leaves only this call's set_zoom in it.
        page.js("__vornStubCalls.length = 0; " + std::string(c.call) + "; 0");
        EXPECT_EQ(args_of(page, "set_zoom"), std::string("[{\"percent\":") + c.sent + "}]");
        EXPECT_EQ(page.js("localStorage.getItem('htmlZoom')"), std::string("\"") + c.stored_after + "\"");
    }
}

TEST_F(PageBehaviour, RefusedZoomIsStillStoredAndReappliedOnNextLoad) {
    // set_zoom is refused, yet zoomIn still stores the new value, and the next load sends it
    // again.
    WebFixture page(page_scripts("{}", "{set_zoom: {error: 'Command set_zoom not allowed by ACL'}}"));
    ASSERT_TRUE(page.load(server.url("/page.html")));
    page.js("zoomIn(); 0");
    EXPECT_EQ(page.js("localStorage.getItem('htmlZoom')"), "\"110%\"");
    ASSERT_TRUE(page.load(server.url("/page.html")));
    EXPECT_EQ(args_of(page, "set_zoom"), "[{\"percent\":110}]");
}

TEST_F(PageBehaviour, ZoomIsKeptPerOrigin) {
    // A second server runs on another port, so it is another origin with its own localStorage,
    // where the stored 150% is not seen.
    LoopbackServer other;
    other.serve("/page.html", kPlainPage);
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    page.js("setZoom('150%'); 0");
    ASSERT_TRUE(page.load(other.url("/page.html")));
    EXPECT_EQ(args_of(page, "set_zoom"), "[]");
    ASSERT_TRUE(page.load(server.url("/page.html")));
    EXPECT_EQ(args_of(page, "set_zoom"), "[{\"percent\":150}]");
}

// ---- Page globals -----------------------------------------------------------------------------

TEST_F(PageBehaviour, LanguageAndHeaderTests) {
    WebFixture page(page_scripts("{\"hide_title_bar\":true}"));
    ASSERT_TRUE(page.load(server.url("/page.html")));
    // Chinese detection is case-sensitive: zh, zh-Hans and English for the CN, TW and HK regions
    // match, while EN-cn and ZH do not.
    EXPECT_EQ(page.js("['zh', 'zh-Hans', 'en-CN', 'en-TW', 'en-HK', 'en-US', 'EN-cn', 'cn', '', 'ZH']"
                      ".map(l => isChineseLanguage(l))"),
              "[true,true,true,true,true,false,false,false,false,false]");
    EXPECT_EQ(page.js("getUserLanguage() === navigator.language"), "true");
    // Only a literal true for hide_title_bar counts; without an argument the configuration's value
    // is used, here true.
    EXPECT_EQ(page.js("[hasImmersiveHeader(), hasImmersiveHeader({hide_title_bar: false}),"
                      " hasImmersiveHeader({hide_title_bar: 'yes'}), hasImmersiveHeader({})]"),
              "[true,false,false,false]");
    EXPECT_EQ(page.js("['setZoom', 'zoomIn', 'zoomOut', 'triggerPasteAsPlainText', 'hasImmersiveHeader',"
                      " 'nativeNavigate', 'isChineseLanguage', 'getUserLanguage']"
                      ".every(name => typeof window[name] === 'function')"),
              "true");
}

TEST_F(PageBehaviour, ScriptSurvivesMissingConfigurationAndBridge) {
    // Only event.js, in the top frame, with neither configuration nor bridge: zoom still steps and
    // stores, and no strip is made.
    WebFixture page({{std::string(vorn::assets::text("scripts/event.js")), Frames::Top}});
    ASSERT_TRUE(page.load(server.url("/page.html")));
    page.js("zoomIn(); 0");
    EXPECT_EQ(page.js("localStorage.getItem('htmlZoom')"), "\"110%\"");
    EXPECT_EQ(page.js("hasImmersiveHeader()"), "false");
    EXPECT_EQ(page.js("document.getElementById('vorn-top-dom')"), "null");
}

TEST_F(PageBehaviour, SecondInjectionInTheSameDocumentInstallsNothingMore) {
    auto scripts = page_scripts("{\"zoom\":120}");
    // With the last script injected twice, the start-up zoom is still sent once.
    scripts.push_back(scripts.back());
    WebFixture page(scripts);
    ASSERT_TRUE(page.load(server.url("/page.html")));
    EXPECT_EQ(args_of(page, "set_zoom"), "[{\"percent\":120}]");
    EXPECT_EQ(page.js("typeof zoomIn"), "\"function\"");
}

// Only the page API is on `window`; the helpers live in the script's closure, so a site that
// reuses their names (or replaces an API function) changes nothing the script itself does.
TEST_F(PageBehaviour, OnlyThePageApiIsGlobalAndTheSiteCannotReplaceTheHelpers) {
    WebFixture page(page_scripts("{\"zoom\":120}"));
    ASSERT_TRUE(page.load(server.url("/page.html")));
    EXPECT_EQ(page.js("['getUserLanguage', 'isChineseLanguage', 'hasImmersiveHeader', 'setZoom', 'zoomIn',"
                      " 'zoomOut', 'triggerPasteAsPlainText', 'nativeNavigate', 'getExtension', 'isPreviewableMedia',"
                      " 'isDownloadableFile', 'decodeFilenameSegment', 'getFilenameFromUrl', 'showDownloadError']"
                      ".filter(name => typeof window[name] !== 'function')"),
              "[]");
    // The script's constants are globals as well, unlike its helpers below.
    EXPECT_EQ(page.js("[typeof WINDOW_CLOSE_DELAY_MS, typeof MENU_CONFIG, typeof MENU_THEMES,"
                      " typeof DOWNLOADABLE_FILE_EXTENSIONS, typeof PREVIEWABLE_MEDIA_EXTENSIONS,"
                      " typeof DOWNLOAD_PATH_PATTERNS]"),
              "[\"number\",\"object\",\"object\",\"object\",\"object\",\"object\"]");
    // getUserLanguage is the one name expected in window, which shows that the 'in' check does
    // find globals.
    EXPECT_EQ(page.js("['vornGuarded', 'vornStoredZoom', 'vornZoomPercent', 'vornCreateDownloadRoutines',"
                      " 'vornInstallLinkPolicy', 'VORN_ZOOM_STORAGE_KEY', 'vornPasteAsPlainText', 'getUserLanguage']"
                      ".filter(name => name in window)"),
              "[\"getUserLanguage\"]");
    // The site takes over names: the native side's calls still reach the script's own zoom.
    page.js(
        "window.vornStoredZoom = () => 999; window.vornZoomPercent = () => 999;"
        " window.setZoom = () => { throw new Error('site'); }; 0");
    // Starting from 100%, zoomIn still sends 110: the script calls its own closure copies, not the
    // replaced globals.
    page.js("localStorage.setItem('htmlZoom', '100%'); __vornStubCalls.length = 0; zoomIn(); 0");
    EXPECT_EQ(args_of(page, "set_zoom"), "[{\"percent\":110}]");
}

// ---- Navigation fallback ------------------------------------------------------------------------

TEST_F(PageBehaviour, NavigateUsesCommandAndFallsBackToThePageOnRefusal) {
    std::string config = "{\"url\":" + js_quote(server.url("/home.html")) + ",\"url_type\":\"web\"}";
    {
        // The navigation API tells the page of each navigation as it starts.
        WebFixtureOptions options;
        options.scripts = page_scripts(config);
        // The navigation API is a WebKit feature, switched on by finding its identifier among all
        // features.
        options.configure_settings = [](WebKitSettings* settings) {
            vorn::CPtr<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
            for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
                auto* feature = webkit_feature_list_get(features.get(), i);
                if (std::string_view(webkit_feature_get_identifier(feature)) == "NavigationAPI")
                    webkit_settings_set_feature_enabled(settings, feature, TRUE);
            }
        };
        WebFixture page(options);
        ASSERT_TRUE(page.load(server.url("/page.html")));
        // The navigations the page starts, as it sees them start; held, so that the page stays.
        page.js(
            "window.navigations = []; navigation.addEventListener('navigate', (e) => {"
            " navigations.push(e.navigationType + ' ' + new URL(e.destination.url).pathname); e.preventDefault(); });"
            " 0");
        // The stub accepts webview_navigate for home, so the page itself must not move.
        page.js("nativeNavigate('home'); 0");
        // A later call is refused and falls back to the page: a fallback of the first would
        // start before it.
        page.js("__vornStubAnswers.webview_navigate = {error: 'refused'}; nativeNavigate('reload'); 0");
        ASSERT_TRUE(page.wait_until("navigations.length >= 1"));
        // Only the refused reload produced a navigation in the page; the accepted home call
        // produced none.
        EXPECT_EQ(page.js("navigations"), "[\"reload /page.html\"]");
        EXPECT_EQ(args_of(page, "webview_navigate"), "[{\"action\":\"home\"},{\"action\":\"reload\"}]");
        // Each navigation was prevented, so the page is still the one loaded.
        EXPECT_EQ(page.js("location.pathname"), "\"/page.html\"");
    }
    {
        WebFixture page(
            page_scripts(config, "{webview_navigate: {error: 'Command webview_navigate not allowed by ACL'}}"));
        ASSERT_TRUE(page.load(server.url("/page.html")));
        // With the command refused, home falls back to the configured url, home.html.
        page.js("nativeNavigate('home'); 0");
        ASSERT_TRUE(page.wait_until("location.pathname === '/home.html'"));
    }
}

// ---- Plain-text paste ---------------------------------------------------------------------------

void put_rich_text_on_clipboard(const char* html, const char* text) {
    struct Payload {
        std::string html;
        std::string text;
    };
    // Info 1 marks the HTML target; both text targets share info 2.
    static const GtkTargetEntry targets[] = {{const_cast<char*>("text/html"), 0, 1},
                                             {const_cast<char*>("UTF8_STRING"), 0, 2},
                                             {const_cast<char*>("text/plain;charset=utf-8"), 0, 2}};
    auto get = [](GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
        auto* payload = static_cast<Payload*>(data);
        // HTML is handed over as raw 8-bit data; any other target gets the plain text.
        if (info == 1)
            gtk_selection_data_set(selection, gdk_atom_intern_static_string("text/html"), 8,
                                   reinterpret_cast<const guchar*>(payload->html.data()),
                                   static_cast<gint>(payload->html.size()));
        else gtk_selection_data_set_text(selection, payload->text.c_str(), -1);
    };
    // The clipboard owns the Payload from here, and clear deletes it when the data is replaced or
    // dropped.
    auto clear = [](GtkClipboard*, gpointer data) { delete static_cast<Payload*>(data); };
    gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, G_N_ELEMENTS(targets), get, clear,
                                new Payload{html, text});
}

WebFixtureOptions clipboard_page_options() {
    WebFixtureOptions options;
    options.scripts = page_scripts();
    options.configure_settings = [](WebKitSettings* settings) {
        // The page needs clipboard access so that execCommand('paste') below can read the
        // clipboard.
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    };
    return options;
}

TEST_F(PageBehaviour, PasteAsPlainTextOnlyWithinItsWindow) {
    WebFixture page(clipboard_page_options());
    ASSERT_TRUE(page.load(server.url("/editor.html")));
    put_rich_text_on_clipboard("<b id=bold>bold</b> words", "bold words");

    // The triggered paste inserts only the plain text and is kept from the page's own paste
    // listener.
    page.js("editor.focus(); triggerPasteAsPlainText(); 0");
    ASSERT_TRUE(page.wait_until("editor.textContent === 'bold words'"));
    EXPECT_EQ(page.js("editor.querySelector('b')"), "null");
    EXPECT_EQ(page.js("pagePastes"), "0");

    // After a pause, a paste no longer falls under the trigger: it is rich again and reaches the
    // page's listener.
    pump(150ms);
    page.js("editor.textContent = ''; editor.focus(); document.execCommand('paste'); 0");
    ASSERT_TRUE(page.wait_until("editor.textContent.includes('bold')"));
    EXPECT_EQ(page.js("!!editor.querySelector('b')"), "true");
    EXPECT_EQ(page.js("pagePastes"), "1");
}

TEST_F(PageBehaviour, PlainTextPasteOfEmptyTextIsCancelledAndInsertsNothing) {
    WebFixture page(clipboard_page_options());
    ASSERT_TRUE(page.load(server.url("/editor.html")));
    // After the trigger, a paste with HTML and no text is cancelled and inserts nothing, without
    // reaching the page's listener.
    EXPECT_EQ(page.js(
                  "triggerPasteAsPlainText(); editor.focus();"
                  " const data = new DataTransfer(); data.setData('text/html', '<i>x</i>');"
                  " const event = new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true});"
                  " editor.dispatchEvent(event);"
                  " [event.defaultPrevented, editor.innerHTML, pagePastes]"),
              "[true,\"\",0]");
}

// ---- Drag strip ---------------------------------------------------------------------------------

TEST_F(PageBehaviour, DragStripStartsDraggingOnPrimaryPressOnly) {
    WebFixture page(page_scripts("{\"hide_title_bar\":true}"));
    ASSERT_TRUE(page.load(server.url("/strip.html")));
    ASSERT_EQ(page.js("document.querySelectorAll('#vorn-top-dom').length"), "1");

    // y = 10 lies inside the 30px strip, so the primary press starts one drag for the window
    // labelled vorn.
    page.click(200, 10);
    EXPECT_TRUE(page.wait_until("__vornStubCalls.length === 1"));
    EXPECT_EQ(args_of(page, "plugin:window|start_dragging"), "[{\"label\":\"vorn\"}]");

    // No context menu: it would take the next press.
    page.js(
        "__vornStubCalls.length = 0; window.presses = 0; addEventListener('mousedown', () => presses++);"
        " addEventListener('contextmenu', e => e.preventDefault()); 0");
    // Button 3 on the strip and a primary press at y = 200, below it, both start nothing.
    page.click(200, 10, 3);
    page.click(200, 200);
    // The page has seen both presses, after anything on their way would have run.
    ASSERT_TRUE(page.wait_until("presses === 2"));
    EXPECT_EQ(page.js("__vornStubCalls"), "[]");
}

TEST_F(PageBehaviour, DoubleClickOnStripTogglesFullscreenOnceWithoutSecondDrag) {
    for (bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen ? "from fullscreen" : "from windowed");
        std::string answers = fullscreen ? "{'plugin:window|is_fullscreen': {value: true}}" : "{}";
        WebFixture page(page_scripts("{\"hide_title_bar\":true}", answers));
        ASSERT_TRUE(page.load(server.url("/strip.html")));
        page.js(
            "document.getElementById('vorn-top-dom').addEventListener('mousedown',"
            " e => (window.details = window.details || []).push(e.detail)); 0");
        // Two presses at the same spot make a double click: the first press drags, the second does
        // not, and the double click asks is_fullscreen and then sets the opposite.
        page.click(300, 12);
        page.click(300, 12);
        ASSERT_TRUE(page.wait_until("__vornStubCalls.some(c => c.command === 'plugin:window|set_fullscreen')"));
        // A later single press elsewhere on the strip drags: whatever else the double click
        // would have called comes before that.
        page.click(800, 12);
        // details holds the engine's click counts for the strip presses; 1, 2, 1 shows the double
        // click was seen and the last press was single.
        ASSERT_TRUE(page.wait_until("details.length === 3 && __vornStubCalls.length >= 4"));
        ASSERT_EQ(page.js("details"), "[1,2,1]") << "the engine did not see a double click";
        EXPECT_EQ(page.js("__vornStubCalls.map(c => c.command)"),
                  "[\"plugin:window|start_dragging\",\"plugin:window|is_fullscreen\","
                  "\"plugin:window|set_fullscreen\",\"plugin:window|start_dragging\"]");
        // Compared as values: the engine once handed these two keys back in the other order.
        EXPECT_EQ(nlohmann::json::parse(args_of(page, "plugin:window|set_fullscreen")),
                  (nlohmann::json::array({{{"label", "vorn"}, {"value", !fullscreen}}})));
    }
}

TEST_F(PageBehaviour, StripExistsOnlyWithHiddenTitleBarOrFromThePage) {
    {
        // With hide_title_bar false and no element from the page, no strip is made and a press in
        // that spot calls nothing.
        WebFixture page(page_scripts("{\"hide_title_bar\":false}"));
        ASSERT_TRUE(page.load(server.url("/strip.html")));
        EXPECT_EQ(page.js("document.getElementById('vorn-top-dom')"), "null");
        page.js("window.presses = 0; addEventListener('mousedown', () => presses++); 0");
        page.click(200, 10);
        // The page has seen the press, after anything on its way would have run.
        ASSERT_TRUE(page.wait_until("presses === 1"));
        EXPECT_EQ(page.js("__vornStubCalls"), "[]");
    }
    {
        WebFixture page(page_scripts("{\"hide_title_bar\":false}"));
        // A page that brings its own #vorn-top-dom gets dragging from it even with the title bar
        // shown.
        ASSERT_TRUE(page.load(server.url("/own-strip.html")));
        EXPECT_EQ(page.js("document.querySelectorAll('#vorn-top-dom').length"), "1");
        page.click(200, 15);
        EXPECT_TRUE(page.wait_until("__vornStubCalls.length === 1"));
        EXPECT_EQ(args_of(page, "plugin:window|start_dragging"), "[{\"label\":\"vorn\"}]");
    }
}

TEST_F(PageBehaviour, FailedFullscreenToggleOnlyWarns) {
    // is_fullscreen fails, so the toggle only warns and never calls set_fullscreen.
    WebFixture page(page_scripts("{\"hide_title_bar\":true}", "{'plugin:window|is_fullscreen': {error: 'gone'}}"));
    ASSERT_TRUE(page.load(server.url("/strip.html")));
    // console.warn is wrapped to collect warnings, and the dispatched dblclick stands in for a
    // real double click on the strip.
    page.js(
        "window.warnings = []; const warn = console.warn;"
        " console.warn = (...a) => { warnings.push(a.map(String).join(' ')); warn(...a); };"
        " document.getElementById('vorn-top-dom').dispatchEvent(new MouseEvent('dblclick', {bubbles: true})); 0");
    ASSERT_TRUE(page.wait_until("warnings.length === 1"));
    EXPECT_EQ(page.js("warnings[0]"), "\"[Vorn] Failed to toggle native fullscreen: gone\"");
    EXPECT_EQ(args_of(page, "plugin:window|set_fullscreen"), "[]");
}

// ---- Keys ---------------------------------------------------------------------------------------

TEST_F(PageBehaviour, CommandArrowsScrollToTheEnds) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/long.html")));
    // Meta+Down jumps to the end of the 5000px page, and Meta+Up goes back to the top.
    page.key_tap(GDK_KEY_Down, GDK_META_MASK);
    ASSERT_TRUE(page.wait_until("scrollY > 3000")) << page.js("scrollY");
    page.key_tap(GDK_KEY_Up, GDK_META_MASK);
    ASSERT_TRUE(page.wait_until("scrollY === 0"));
    // Ctrl is not the modifier for this: a Ctrl+ArrowDown keyup is neither prevented nor scrolls.
    EXPECT_EQ(page.js("(() => { const e = new KeyboardEvent('keyup', {key: 'ArrowDown', ctrlKey: true,"
                      " bubbles: true, cancelable: true}); document.body.dispatchEvent(e);"
                      " return [e.defaultPrevented, scrollY]; })()"),
              "[false,0]");
}

TEST_F(PageBehaviour, DisabledShortcutsLeaveCommandArrowsAlone) {
    WebFixture page(page_scripts("{\"disabled_web_shortcuts\":true}"));
    ASSERT_TRUE(page.load(server.url("/long.html")));
    // With the shortcuts disabled, even a Meta+ArrowDown keyup is left to the page: it is not
    // prevented and nothing scrolls.
    EXPECT_EQ(page.js("(() => { const e = new KeyboardEvent('keyup', {key: 'ArrowDown', metaKey: true,"
                      " bubbles: true, cancelable: true}); document.body.dispatchEvent(e);"
                      " return [e.defaultPrevented, scrollY]; })()"),
              "[false,0]");
}

TEST_F(PageBehaviour, InputMethodEnterNeverReachesThePage) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/keys.html")));
    // keyCode 229 marks a key still being processed by an input method; those keydowns, Enter or
    // Process, must not reach the page's listener, while plain Enter and a letter do, and none of
    // the four is prevented.
    page.js(
        "const send = (key, keyCode) => { const e = new KeyboardEvent('keydown', {key, keyCode,"
        " bubbles: true, cancelable: true}); field.dispatchEvent(e); return e.defaultPrevented; };"
        " window.prevented = [send('Enter', 229), send('Process', 229), send('Enter', 13), send('a', 65)]; 0");
    EXPECT_EQ(page.js("seen"), "[\"Enter:13\",\"a:65\"]");
    EXPECT_EQ(page.js("prevented"), "[false,false,false,false]");

    page.js("seen.length = 0; field.focus(); 0");
    // A real Return reaches the field's listener once, with keyCode 13.
    page.key_tap(GDK_KEY_Return);
    EXPECT_TRUE(page.wait_until("seen.length === 1"));
    EXPECT_EQ(page.js("seen"), "[\"Enter:13\"]");
}

// ---- Deferred close -----------------------------------------------------------------------------

TEST_F(PageBehaviour, RepeatedCloseClosesOnceAfterTheDelay) {
    WebFixture page(page_scripts());
    ASSERT_TRUE(page.load(server.url("/page.html")));
    struct Closes {
        int count = 0;
        std::chrono::steady_clock::time_point at;
    } closes;
    // Only the first close signal stamps the time, so the delay is measured to the first close.
    g_signal_connect(page.view(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* c = static_cast<Closes*>(data);
                         if (c->count++ == 0) c->at = std::chrono::steady_clock::now();
                     }),
                     &closes);
    auto asked = std::chrono::steady_clock::now();
    // Two closes in a row are counted once.
    page.js("window.close(); window.close(); 0");
    ASSERT_TRUE(run_until([&] { return closes.count > 0; }, 3s));
    // At least 140 ms between asking and closing shows the close was deferred.
    EXPECT_GE(std::chrono::duration_cast<Millis>(closes.at - asked).count(), 140) << "closed before the delay";
    // A later close is asked after the first one went, and the title changes on a timer of the
    // same delay started after it: a second close of the first pair, and the later close, come
    // before the new title.
    page.js("window.close(); setTimeout(() => { document.title = 'later'; }, WINDOW_CLOSE_DELAY_MS); 0");
    ASSERT_TRUE(run_until(
        [&] {
            const char* title = webkit_web_view_get_title(page.view());
            return title && std::string_view(title) == "later";
        },
        3s));
    EXPECT_EQ(closes.count, 2);
    // closes lives on the stack, so the handler is removed before it goes out of scope.
    g_signal_handlers_disconnect_by_data(page.view(), &closes);
}

}  // namespace

// ---- Hostile pages ------------------------------------------------------------------------------

// A page may replace the DOM functions the injected listeners use; their failures stay in the
// console and never reach the page's error handlers.
TEST_F(PageBehaviour, ListenersNeverThrowIntoThePage) {
    WebFixture page(page_scripts("{\"hide_title_bar\":true}"));
    ASSERT_TRUE(page.load(server.url("/strip.html")));
    // getElementById, querySelector and createElement are replaced with functions returning empty
    // objects, onerror collects page errors, and Escape presses are counted on a later task, so
    // each count comes after every other handler for that key.
    page.js(
        "window.pageErrors = [];"
        "window.onerror = (message) => { pageErrors.push(String(message)); };"
        "document.getElementById = () => ({});"
        "document.querySelector = () => ({});"
        "document.createElement = () => ({});"
        "window.escapes = 0; addEventListener('keydown', e => { if (e.key === 'Escape') setTimeout(() => escapes++, "
        "0); });"
        "addEventListener('contextmenu', e => e.preventDefault()); 0");  // no menu to take the last key
    // A press on the page, Escape, Super+Down, a press on the strip, a right click and Escape
    // again: each goes through the injected listeners with the DOM functions replaced.
    page.click(200, 200);
    page.key_tap(GDK_KEY_Escape);
    page.key_tap(GDK_KEY_Down, GDK_SUPER_MASK);
    page.click(200, 10);
    page.mouse_down(200, 200, 3);
    page.mouse_up(200, 200, 3);
    page.key_tap(GDK_KEY_Escape);
    // The page has taken the last key, after everything before it.
    ASSERT_TRUE(page.wait_until("escapes === 2"));
    // No listener threw into the page's error handler.
    EXPECT_EQ(page.js("pageErrors"), "[]");
}
