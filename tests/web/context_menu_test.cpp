// The page's own context menu for links and media, opened with real right clicks in the engine.
#include <gtest/gtest.h>

#include "engine_downloads.h"
#include "loopback_server.h"
#include "stub_bridge.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// Builds one element per kind of right-click target: a linked image, a PDF link, a page link, a
// link with an empty address, a video, a background image on the other server given as a
// protocol-relative address, a relative background on the parent of a span, a data: SVG
// background, plain text, and a fixed 100x100 link filling the bottom-right corner. The page's own
// contextmenu listener bumps pageMenus, so the tests can tell whether a right click reached the
// page's listeners.
std::string menu_page(const std::string& other_origin_host) {
    return "<!doctype html><style>body{margin:0;font:16px sans-serif} .box{display:block;width:120px;height:60px}"
           " #corner{position:fixed;right:0;bottom:0;width:100px;height:100px;background:#eee}</style><body>"
           "<a id=imglink href='/article.html'><img id=pic class=box src='/pic.png'></a>"
           "<a id=pdf href='/files/report.pdf'>report</a> <a id=html href='/other.html'>other</a>"
           " <a id=empty href=''>empty</a>"
           "<video id=vid class=box src='/clip.mp4'></video>"
           "<div id=bg class=box style=\"background-image:url('//" +
           other_origin_host +
           "/bg.png')\"></div>"
           "<div id=holder style='background-image: url(img/tile.png); height: 40px'><span id=inner>inner</span></div>"
           "<div id=dataimg class=box style=\"background-image:url('data:image/svg+xml,%3Csvg "
           "xmlns=%22http://www.w3.org/2000/svg%22/%3E')\"></div>"
           "<p id=text>plain words</p>"
           "<a id=corner href='/files/archive.zip'></a>"
           "<script>window.pageMenus = 0; addEventListener('contextmenu', () => pageMenus++);</script></body>";
}

// Two loopback servers, so the #bg image lives on a different origin from the page. engine_menus
// counts the engine's own context-menu signals, which the tests expect only when the page's menu
// does not handle the click.
struct ContextMenu : ::testing::Test {
    LoopbackServer server;
    LoopbackServer other;
    int engine_menus = 0;

    void SetUp() override {
        server.serve("/page.html", menu_page(other.origin().substr(7)));
        server.serve("/files/report.pdf", "%PDF-1.4 pretend", "application/pdf");
    }

    // Each call makes a fresh fixture with the page scripts and an optional language list, hooks
    // the engine menu counter, and loads the page. The Chinese test checks that the language list
    // reaches navigator.language.
    std::unique_ptr<WebFixture> open(std::vector<std::string> languages = {}) {
        WebFixtureOptions options;
        options.scripts = page_scripts();
        options.languages = std::move(languages);
        auto page = std::make_unique<WebFixture>(std::move(options));
        // The handler only counts and swallows the signal. A count of 0 after right clicks
        // therefore means the page's menu took them, and a rising count means the engine's menu
        // would have opened.
        g_signal_connect(page->view(), "context-menu",
                         G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                        gpointer data) -> gboolean {
                             ++*static_cast<int*>(data);
                             return TRUE;  // never pop up the engine's menu in a test
                         }),
                         &engine_menus);
        EXPECT_TRUE(page->load(server.url("/page.html")));
        return page;
    }

    // Clicks the element's centre with button 3, the secondary button. An ASSERT failure here
    // leaves only this helper, and the calling test goes on.
    void right_click(WebFixture& page, const std::string& selector) {
        auto centre = page.centre_of(selector);
        ASSERT_TRUE(centre.ok()) << centre.error();
        page.click(centre->first, centre->second, 3);
    }

    // Input reaches the page after scripts sent later may have run, so each step waits for
    // the menu to show or hide before the test reads it.
    static constexpr const char* kMenuShown =
        "(m => !!m && m.style.display !== 'none')(document.getElementById('vorn-context-menu'))";
    // The negated form in menu_hidden is also true when the menu element was never created,
    // because m is null.
    static ::testing::AssertionResult menu_shown(WebFixture& page) { return page.wait_until(kMenuShown); }
    static ::testing::AssertionResult menu_hidden(WebFixture& page) {
        return page.wait_until(std::string("!") + kMenuShown);
    }

    void open_menu(WebFixture& page, const std::string& selector) {
        right_click(page, selector);
        ASSERT_TRUE(menu_shown(page)) << "no menu for " << selector;
    }

    // Hides an open menu so that it covers nothing for the next click.
    static void dismiss(WebFixture& page) {
        page.key_tap(GDK_KEY_Escape);
        EXPECT_TRUE(menu_hidden(page));
    }

    // item is 1-based, matching nth-child. In the item lists the tests expect, 1 is the download
    // item, 2 is Copy Address and 3 is Open in Browser. The click uses the default (primary)
    // button.
    void choose(WebFixture& page, int item) {
        auto centre = page.centre_of("#vorn-context-menu > div:nth-child(" + std::to_string(item) + ")");
        ASSERT_TRUE(centre.ok()) << centre.error();
        page.click(centre->first, centre->second);
    }

    // Returns the visible labels as JSON text, for example ["Copy Address","Open in Browser"], or
    // "null" when the menu is hidden or absent.
    static std::string items(WebFixture& page) {
        return page.js(
            "(() => { const m = document.getElementById('vorn-context-menu');"
            " return m && m.style.display !== 'none' ? [...m.children].map(e => e.textContent) : null; })()");
    }
};

// Each case is dismissed before the next, so the open menu cannot cover the next target.
TEST_F(ContextMenu, ItemsFollowWhatWasClicked) {
    struct Case {
        const char* selector;
        const char* items;
    };
    const Case cases[] = {
        {"#pic", R"j(["Download Image","Copy Address","Open in Browser"])j"},
        {"#vid", R"j(["Download Video","Copy Address","Open in Browser"])j"},
        {"#pdf", R"j(["Download File","Copy Address","Open in Browser"])j"},
        {"#html", R"j(["Copy Address","Open in Browser"])j"},
        {"#bg", R"j(["Download Image","Copy Address","Open in Browser"])j"},
        {"#inner", R"j(["Download Image","Copy Address","Open in Browser"])j"},
    };
    auto page = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        open_menu(*page, c.selector);
        EXPECT_EQ(items(*page), c.items);
        dismiss(*page);
    }
    // After six openings there is still one menu element, so the menu is reused rather than added
    // again each time.
    EXPECT_EQ(page->js("document.querySelectorAll('#vorn-context-menu').length"), "1");
    EXPECT_EQ(engine_menus, 0);
    // Neither the engine's menu nor the page's own listeners may see a click the menu handled.
    EXPECT_EQ(page->js("pageMenus"), "0") << "the page's own listeners must not see a handled menu";
}

// Plain text and an empty link address get no page menu. The engine signal fires once per click,
// the page listeners see both clicks, and the menu element is never created.
TEST_F(ContextMenu, PlainTextAndEmptyLinksKeepTheEngineMenu) {
    auto page = open();
    right_click(*page, "#text");
    EXPECT_TRUE(run_until([&] { return engine_menus == 1; }, 3s));
    right_click(*page, "#empty");
    EXPECT_TRUE(run_until([&] { return engine_menus == 2; }, 3s));
    EXPECT_EQ(page->js("document.getElementById('vorn-context-menu')"), "null");
    EXPECT_EQ(page->js("pageMenus"), "2");
}

TEST_F(ContextMenu, ChineseItemsFollowThePageLanguage) {
    auto page = open({"zh-CN"});
    // This checks that the language reached the page before reading labels that depend on it.
    ASSERT_EQ(page->js("navigator.language"), "\"zh-CN\"");
    open_menu(*page, "#pdf");
    EXPECT_EQ(items(*page), R"j(["下载文件","复制地址","浏览器打开"])j");
    dismiss(*page);
    open_menu(*page, "#pic");
    EXPECT_EQ(items(*page), R"j(["下载图片","复制地址","浏览器打开"])j");
    dismiss(*page);
    open_menu(*page, "#vid");
    EXPECT_EQ(items(*page), R"j(["下载视频","复制地址","浏览器打开"])j");
}

// Besides the light colours and item styles, the menu's top-left corner must land on the clicked
// point, compared in whole pixels.
TEST_F(ContextMenu, OpensAtThePointerInTheLightTheme) {
    auto page = open();
    open_menu(*page, "#pdf");
    auto pointer = page->centre_of("#pdf");
    ASSERT_TRUE(pointer.ok());
    EXPECT_EQ(
        page->js("(() => { const m = document.getElementById('vorn-context-menu'); const s = getComputedStyle(m);"
                 " const i = getComputedStyle(m.firstElementChild);"
                 " return [s.position, s.backgroundColor, s.color, s.borderRadius, s.minWidth, s.zIndex,"
                 " s.fontSize, i.paddingTop, i.paddingLeft, i.cursor, i.whiteSpace, i.fontWeight]; })()"),
        R"j(["fixed","rgb(255, 255, 255)","rgb(51, 51, 51)","6px","120px","999999","13px","8px","16px","pointer","nowrap","400"])j");
    EXPECT_EQ(page->js("(() => { const r = document.getElementById('vorn-context-menu').getBoundingClientRect();"
                       " return [Math.round(r.left), Math.round(r.top)]; })()"),
              "[" + std::to_string(static_cast<int>(pointer->first)) + "," +
                  std::to_string(static_cast<int>(pointer->second)) + "]");
}

// A click 10 px from the bottom-right corner hits the fixed #corner link, hence the download-file
// items. To stay inside the viewport the menu must grow up and left. With innerWidth 800, the
// click is at x 790 and the menu's right edge must be at most 791.
TEST_F(ContextMenu, NearTheBottomRightCornerItOpensUpAndLeft) {
    auto page = open();
    int width = std::stoi(page->js("innerWidth"));
    int height = std::stoi(page->js("innerHeight"));
    page->click(width - 10, height - 10, 3);
    ASSERT_TRUE(menu_shown(*page));
    EXPECT_EQ(items(*page), R"j(["Download File","Copy Address","Open in Browser"])j");
    EXPECT_EQ(page->js("(() => { const r = document.getElementById('vorn-context-menu').getBoundingClientRect();"
                       " return [r.right <= " +
                       std::to_string(width - 9) + ", r.bottom <= " + std::to_string(height - 9) +
                       ", r.left >= 0, r.top >= 0]; })()"),
              "[true,true,true,true]");
}

// Both a left click on other content and Escape must hide the menu.
TEST_F(ContextMenu, ClickElsewhereOrEscapeHidesIt) {
    auto page = open();
    open_menu(*page, "#pdf");
    auto text = page->centre_of("#text");
    page->click(text->first, text->second);
    EXPECT_TRUE(menu_hidden(*page));

    open_menu(*page, "#pdf");
    page->key_tap(GDK_KEY_Escape);
    EXPECT_TRUE(menu_hidden(*page));
}

// Open in Browser must send the shell-open command with an absolute address. For #bg the
// protocol-relative address takes the page's scheme and resolves to the other server. For #inner
// the background comes from the ancestor and "img/tile.png" resolves against "/page.html" to
// "/img/tile.png".
TEST_F(ContextMenu, OpenInBrowserSendsAbsoluteAddresses) {
    struct Case {
        const char* selector;
        std::string address;
    };
    const Case cases[] = {
        {"#pdf", server.url("/files/report.pdf")},
        {"#pic", server.url("/pic.png")},
        {"#bg", other.url("/bg.png")},            // protocol-relative background image
        {"#inner", server.url("/img/tile.png")},  // relative background image on an ancestor
    };
    auto page = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        // The stub's call log is cleared on every pass, so each case finds exactly one call.
        page->js("__vornStubCalls.length = 0; 0");
        open_menu(*page, c.selector);
        choose(*page, 3);
        ASSERT_TRUE(page->wait_until("__vornStubCalls.length === 1"));
        EXPECT_EQ(page->js("[__vornStubCalls[0].command, __vornStubCalls[0].args]"),
                  "[\"plugin:shell|open\",{\"path\":\"" + c.address + "\"}]");
        EXPECT_TRUE(menu_hidden(*page));
    }
}

// The clipboard is seeded with "before" so a stale value cannot satisfy the check. It is polled
// because the copy arrives through the main loop. The last value read goes into the failure
// message.
TEST_F(ContextMenu, CopyAddressPutsTheResolvedAddressOnTheClipboard) {
    auto page = open();
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, "before", -1);
    open_menu(*page, "#bg");
    choose(*page, 2);
    std::string expected = other.url("/bg.png");
    std::string copied;
    EXPECT_TRUE(run_until(
        [&] {
            // gtk_clipboard_wait_for_text can return null when there is no text, so an empty
            // string stands in for it.
            vorn::GCharPtr text{gtk_clipboard_wait_for_text(clipboard)};
            copied = text ? text.get() : "";
            return copied == expected;
        },
        5s))
        << copied;
}

// The download item hands download_file an absolute url and a filename taken from the last path
// segment. "/files/report.pdf" gives "report.pdf", and the other server's "/bg.png" gives
// "bg.png".
TEST_F(ContextMenu, DownloadItemsHandAbsoluteAddressesToTheDownloadRoutine) {
    auto page = open();
    open_menu(*page, "#pdf");
    choose(*page, 1);
    ASSERT_TRUE(page->wait_until("__vornStubCalls.length === 1"));
    EXPECT_EQ(page->js("__vornStubCalls[0].command"), "\"download_file\"");
    EXPECT_EQ(page->js("__vornStubCalls[0].args.params.url"), "\"" + server.url("/files/report.pdf") + "\"");
    EXPECT_EQ(page->js("__vornStubCalls[0].args.params.filename"), "\"report.pdf\"");

    page->js("__vornStubCalls.length = 0; 0");
    open_menu(*page, "#bg");
    choose(*page, 1);
    ASSERT_TRUE(page->wait_until("__vornStubCalls.length === 1"));
    EXPECT_EQ(page->js("[__vornStubCalls[0].args.params.url, __vornStubCalls[0].args.params.filename]"),
              "[\"" + other.url("/bg.png") + "\",\"bg.png\"]");
}

// A data: image is handed to the engine's own download rather than the command stub, which stays
// empty. The suggested name is expected to be "image-" plus something plus ".svg", following the
// svg+xml type.
TEST_F(ContextMenu, DataImagesGoToTheEngineDownload) {
    auto page = open();
    EngineDownloads downloads(page->context());
    open_menu(*page, "#dataimg");
    choose(*page, 1);
    ASSERT_TRUE(downloads.wait_for(1));
    auto saved = downloads.all().at(0);
    // rfind with position 0 checks only for a prefix.
    EXPECT_EQ(saved.uri.rfind("data:image/svg+xml,", 0), 0u) << saved.uri;
    EXPECT_TRUE(g_str_has_prefix(saved.suggested_filename.c_str(), "image-")) << saved.suggested_filename;
    EXPECT_TRUE(g_str_has_suffix(saved.suggested_filename.c_str(), ".svg")) << saved.suggested_filename;
    EXPECT_TRUE(saved.finished) << saved.error;
    EXPECT_EQ(page->js("__vornStubCalls"), "[]");
}

}  // namespace
