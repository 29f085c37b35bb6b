// The page side of downloads in the engine: which addresses are downloads, which names they get,
// what download_file receives, and the fall back to the engine's own download.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "engine_downloads.h"
#include "loopback_server.h"
#include "stub_bridge.h"
#include "util/assets.h"
#include "web_fixture.h"

using namespace vorn::test;

namespace {

// Evaluates `expression` inside a second copy of the page script's closure, to reach routines
// the page cannot see; the guard keeps that copy from installing anything.
std::string inside_page_script(const std::string& expression) {
    // The page script as shipped, read from the app's assets.
    const std::string source(vorn::assets::text("scripts/event.js"));
    const std::string open = "(function () {\n";
    // The body lies between the first "(function () {\n" and the last "})();", i.e. inside the
    // script's outer wrapper.
    const auto begin = source.find(open) + open.size();
    const auto end = source.rfind("})();");
    const std::string inner = source.substr(begin, end - begin);
    // new Function runs the body again with a return statement added, so expression is evaluated
    // where the script's inner names are in scope.
    return "(new Function(" + js_quote(inner + "\nreturn " + expression + ";") + "))()";
}

// The body served as every PDF; downloads are checked by comparing the saved file with it.
const char* kReport = "%PDF-1.4 a small report";

// Reads the whole file as bytes; a path that cannot be opened gives "".
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A page Notification that is granted and records what it is asked to show.
const char* kGrantedNotification = R"JS(
window.shown = [];
window.Notification = class { constructor(title, options) { shown.push({title, body: options.body}); } };
Notification.permission = 'granted';
0
)JS";

// server is the page's own origin; other is a second origin for the cross-origin cases.
struct PageDownloads : ::testing::Test {
    LoopbackServer server;
    LoopbackServer other;

    void SetUp() override {
        server.serve("/page.html", "<!doctype html><body><p>downloads</p></body>");
        server.serve("/files/report.pdf", kReport, "application/pdf");
        server.serve("/files/later.pdf", kReport, "application/pdf");
        other.serve("/files/remote.pdf", kReport, "application/pdf");
    }

    // answers sets what the stubbed bridge replies to each command, and languages sets the
    // engine's languages; the page then gets its download routines as window.downloads, built
    // through the script's own invoke.
    std::unique_ptr<WebFixture> open(const std::string& answers = "{}", std::vector<std::string> languages = {}) {
        WebFixtureOptions options;
        options.scripts = page_scripts("{}", answers);
        options.languages = std::move(languages);
        auto page = std::make_unique<WebFixture>(std::move(options));
        EXPECT_TRUE(page->load(server.url("/page.html")));
        page->js("window.downloads = " + inside_page_script("vornCreateDownloadRoutines(vornNativeInvoke())") + "; 0");
        return page;
    }
};

// A download by extension in the path, or by an attachment or download query key, or by a path
// segment that is exactly "download" followed by more; the query keys do not count for media such
// as png or mp4, as the table shows.
TEST_F(PageDownloads, WhichAddressesAreDownloads) {
    struct Case {
        const char* address;
        bool download;
    };
    const Case cases[] = {
        {"http://h.test/files/report.pdf", true},
        {"http://h.test/files/REPORT.PDF", true},
        {"http://h.test/a/setup.exe", true},
        {"http://h.test/a/backup.tar.gz", true},
        {"http://h.test/a/font.woff2", true},
        {"http://h.test/a/data.csv?x=1#top", true},
        {"http://h.test/api/data.json", false},
        {"http://h.test/feed.xml", false},
        {"http://h.test/app.js", false},
        {"http://h.test/page.html", false},
        {"http://h.test/pic.png", false},
        {"http://h.test/pic.png?download", false},
        {"http://h.test/clip.mp4?attachment=1", false},
        {"http://h.test/export?attachment", true},
        {"http://h.test/export?attachment=", true},
        {"http://h.test/export?id=3&download=1", true},
        {"http://h.test/get/download/123", true},
        {"http://h.test/get/DOWNLOAD/123", true},
        {"http://h.test/get/downloads/123", false},
        {"http://h.test/download", false},
        {"http://h.test/docs.old/file", false},
        {"http://h.test/", false},
        {"files/report.pdf", false},
        {"not an address", false},
        {"", false},
    };
    // One page serves every case, since isDownloadableFile keeps no state between calls.
    auto page = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(page->js("isDownloadableFile(" + js_quote(c.address) + ")"), c.download ? "true" : "false");
    }
}

// Only the blob: and data: schemes match, in any case; addresses that merely start with those
// letters do not.
TEST_F(PageDownloads, OnlyTheBlobAndDataSchemesAreInlineAddresses) {
    auto page = open();
    EXPECT_EQ(page->js("['blob:http://h.test/1f0c', 'data:text/plain,x', 'DATA:image/png;base64,AA', 'Blob:x',"
                       " 'data/hero.png', 'blobs/a.pdf', 'database.zip', 'http://h.test/data:x']"
                       ".map(downloads.isBlobOrData)"),
              "[true,true,true,true,false,false,false,false]");
    // A relative address that merely starts like one is resolved against the page.
    EXPECT_EQ(page->js(inside_page_script("vornResolveAddress('data/hero.png')")),
              "\"" + server.url("/data/hero.png") + "\"");
}

// The extension is what follows the last dot of the path, lowercased, with the query ignored;
// "docs.old/file" shows the cut is not limited to the last segment. Relative and empty addresses
// give "".
TEST_F(PageDownloads, ExtensionsOfAddresses) {
    auto page = open();
    EXPECT_EQ(page->js("['http://h.test/a/B.PDF', 'http://h.test/a.tar.gz', 'http://h.test/docs.old/file',"
                       " 'http://h.test/file', 'http://h.test/f.zip?name=x.pdf', 'relative.pdf', '']"
                       ".map(getExtension)"),
              "[\"pdf\",\"gz\",\"old/file\",\"\",\"zip\",\"\",\"\"]");
    // Pins how many extensions each table holds, so an entry added or dropped shows up here.
    EXPECT_EQ(page->js("[DOWNLOADABLE_FILE_EXTENSIONS, PREVIEWABLE_MEDIA_EXTENSIONS].map(table =>"
                       " Object.values(table).flat().length)"),
              "[61,25]");
}

// A download attribute with a value makes a link a download; a bare or empty attribute does not,
// and the address rules still apply.
TEST_F(PageDownloads, LinksAreDownloadsByAttributeOrAddress) {
    struct Case {
        const char* markup;
        bool download;
    };
    const Case cases[] = {
        {"<a href='/files/report.pdf'>", true},
        {"<a href='/pic.png' download='pic.png'>", true},
        {"<a href='/pic.png' download='x'>", true},
        {"<a href='/pic.png' download>", false},
        {"<a href='/pic.png'>", false},
        {"<a href='/page.html' download=''>", false},
        {"<a href='/export?attachment'>", true},
        {"<a href='/get/download/7'>", true},
    };
    auto page = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        // The anchor is built in a detached div, so it is tested without being placed in the page.
        EXPECT_EQ(page->js("(() => { const box = document.createElement('div'); box.innerHTML = " + js_quote(c.markup) +
                           "; return downloads.isDownloadRequired(box.firstChild); })()"),
                  c.download ? "true" : "false");
    }
}

// Safe percent-escapes are decoded; the other names in the table stay exactly as written. With no
// usable name, the result is "image-" plus a timestamp, with the extension taken from a format or
// f query value or the data type, and png otherwise.
TEST_F(PageDownloads, FileNamesFromAddresses) {
    struct Case {
        const char* address;
        const char* name;  // a pattern when it starts with '^'
    };
    const Case cases[] = {
        {"http://h.test/files/report%20final.pdf", "report final.pdf"},
        {"http://h.test/files/report.pdf?v=2#p", "report.pdf"},
        {"http://h.test/files/%E6%8A%A5%E5%91%8A.pdf", "报告.pdf"},
        {"http://h.test/files/a%2Fb.pdf", "a%2Fb.pdf"},
        {"http://h.test/files/a%5Cb.pdf", "a%5Cb.pdf"},
        {"http://h.test/files/what%3F.pdf", "what%3F.pdf"},
        {"http://h.test/files/%22q%22.pdf", "%22q%22.pdf"},
        {"http://h.test/files/bell%07.pdf", "bell%07.pdf"},
        {"http://h.test/files/%E2%80%AEfdp.exe", "%E2%80%AEfdp.exe"},
        {"http://h.test/files/broken%E0%A4.pdf", "broken%E0%A4.pdf"},
        {"http://h.test/photo", "^image-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d-\\d{3}Z\\.png$"},
        {"http://h.test/photo?format=jpeg", "^image-.*\\.jpg$"},
        {"http://h.test/photo?format=gif", "^image-.*\\.gif$"},
        {"http://h.test/photo?f=webp&alt=png", "^image-.*\\.png$"},
        {"http://h.test/photo?f=webp", "^image-.*\\.webp$"},
        {"http://h.test/files/", "^image-.*\\.png$"},
        {"data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22/%3E", "^image-.*\\.svg$"},
        {"data:image/jpeg;base64,/9j/4AAQ", "^image-.*\\.jpg$"},
        {"data:image/webp,AAAA", "^image-.*\\.webp$"},
        {"not an address", "^image-.*\\.png$"},
    };
    auto page = open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::string json = page->js("getFilenameFromUrl(" + js_quote(c.address) + ")");
        // The result is a JSON string, so it is at least the two quotes.
        ASSERT_GE(json.size(), 2u);
        // Strips the JSON quotes; escapes inside are left as they are.
        std::string name = json.substr(1, json.size() - 2);
        if (c.name[0] == '^') EXPECT_TRUE(std::regex_search(name, std::regex(c.name))) << name;
        else EXPECT_EQ(name, c.name);
    }
}

// The call sends one params object whose five keys come in this order, with the page's language,
// user agent and address.
TEST_F(PageDownloads, DownloadFileReceivesTheAddressNameAndPage) {
    auto page = open();
    page->js("downloads.downloadFile(" + js_quote(other.url("/files/remote.pdf")) + ", 'remote.pdf'); 0");
    ASSERT_TRUE(page->wait_until("__vornStubCalls.length === 1"));
    EXPECT_EQ(page->js("__vornStubCalls[0].command"), "\"download_file\"");
    EXPECT_EQ(page->js("Object.keys(__vornStubCalls[0].args)"), "[\"params\"]");
    EXPECT_EQ(page->js("(() => { const p = __vornStubCalls[0].args.params; return [Object.keys(p), p.url, p.filename,"
                       " p.language === navigator.language, p.user_agent === navigator.userAgent, p.page_url]; })()"),
              "[[\"url\",\"filename\",\"language\",\"user_agent\",\"page_url\"],\"" + other.url("/files/remote.pdf") +
                  "\",\"remote.pdf\",true,true,\"" + server.url("/page.html") + "\"]");
}

TEST_F(PageDownloads, RefusedCommandFallsBackToTheEngineDownload) {
    // The stub refuses download_file with the access-control wording, which is what triggers the
    // fallback.
    auto page = open("{download_file: {error: " + js_quote(acl_refusal("download_file")) + "}}");
    // Watches the page's context for downloads the engine itself starts.
    EngineDownloads saved(page->context());
    // Through the page's own link routing, which must let its helper link through untouched.
    page->js(
        "window.clicked = []; document.addEventListener('click', e => clicked.push(e.target.id), true);"
        " const link = document.createElement('a'); link.id = 'site-link'; link.download = 'My Report.pdf';"
        " link.href = " +
        js_quote(server.url("/files/report.pdf")) +
        "; document.body.append(link);"
        " link.click(); 0");
    // Exactly one engine download, named from the link's download attribute.
    ASSERT_TRUE(saved.wait_for(1));
    auto download = saved.all().at(0);
    EXPECT_EQ(download.uri, server.url("/files/report.pdf"));
    EXPECT_EQ(download.suggested_filename, "My Report.pdf");
    ASSERT_TRUE(download.finished) << download.error;
    EXPECT_EQ(file_text(download.path), kReport);
    EXPECT_EQ(page->js("clicked"), "[\"\"]");  // the routing took the site's click; the helper's went through once
    // The command is tried once before the fallback.
    EXPECT_EQ(page->js("__vornStubCalls.filter(c => c.command === 'download_file').length"), "1");
    // Only the site's own link remains, and the page has not navigated away.
    EXPECT_EQ(page->js("document.querySelectorAll('a').length"), "1") << "the helper link must be removed";
    EXPECT_EQ(page->js("location.pathname"), "\"/page.html\"");
}

// The engine ignores the download attribute across origins, so such a file reaches the engine's
// download when its server marks it as an attachment (the native download hook decides the rest).
TEST_F(PageDownloads, RefusedCommandFallsBackForAnotherOriginToo) {
    // The other origin marks the file as an attachment with a Content-Disposition header.
    other.route("/files/attached.pdf", [](const Request&) {
        Response response;
        response.content_type = "application/pdf";
        response.body = kReport;
        response.headers.push_back({"Content-Disposition", "attachment; filename=\"attached.pdf\""});
        return response;
    });
    auto page = open("{download_file: {error: " + js_quote(acl_refusal("download_file")) + "}}");
    EngineDownloads saved(page->context());
    page->js("downloads.downloadFile(" + js_quote(other.url("/files/attached.pdf")) + ", 'attached.pdf'); 0");
    ASSERT_TRUE(saved.wait_for(1));
    auto download = saved.all().at(0);
    EXPECT_EQ(download.uri, other.url("/files/attached.pdf"));
    ASSERT_TRUE(download.finished) << download.error;
    EXPECT_EQ(file_text(download.path), kReport);
    // The page stays on its own address after the cross-origin fallback.
    EXPECT_EQ(page->js("location.href"), "\"" + server.url("/page.html") + "\"");
}

// Only refusals of download_file itself in these shapes fall back; a prefix, another command or a
// different error does not.
TEST_F(PageDownloads, RefusalWordingsThatFallBack) {
    struct Case {
        std::string error;
        bool falls_back;
    };
    const Case cases[] = {
        {acl_refusal("download_file"), true},
        {"download_file not allowed by ACL", true},
        {"Command download_file not allowed", true},
        {acl_refusal("send_notification"), false},
        {"Command download_files not allowed by ACL", false},
        {"Failed: Command download_file not allowed by ACL", false},
        {"disk full", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto page = open("{download_file: {error: " + js_quote(c.error) + "}}");
        // A fresh page and watcher for each case, so engine downloads from one case cannot count
        // for the next.
        EngineDownloads saved(page->context());
        // Records console output into consoleLines, read below.
        page->js(console_recorder_script());
        page->js("downloads.downloadFile(" + js_quote(server.url("/files/report.pdf")) + ", 'report.pdf'); 0");
        if (c.falls_back) {
            EXPECT_TRUE(saved.wait_for(1));
        } else {
            // The failure is logged and raised as the page's notification.
            const std::string notified = "__vornStubCalls.some((c) => c.command === 'send_notification')";
            ASSERT_TRUE(page->wait_until("consoleLines.length >= 1 && " + notified));
            // A later download is refused in a wording that falls back: it reaches the engine
            // after the first would have.
            page->js("__vornStubAnswers.download_file = {error: " + js_quote(acl_refusal("download_file")) +
                     "}; downloads.downloadFile(" + js_quote(server.url("/files/later.pdf")) + ", 'later.pdf'); 0");
            // The later download reaches the engine, so any fallback from the first one would have
            // arrived before it.
            ASSERT_TRUE(saved.wait_for(1));
            // Exactly one engine download, the later one: the first failure never fell back.
            ASSERT_EQ(saved.started(), 1u);
            EXPECT_EQ(saved.all().at(0).uri, server.url("/files/later.pdf"));
            EXPECT_EQ(page->js("consoleLines"), "[\"error: Failed to download file: report.pdf " + c.error + "\"]");
            EXPECT_EQ(
                page->js(
                    "__vornStubCalls.filter((c) => c.command === 'send_notification').map((c) => c.args.params.body)"),
                "[\"Download failed: report.pdf\"]");
        }
    }
}

TEST_F(PageDownloads, OtherFailuresRaiseTheDownloadErrorNotification) {
    {
        auto page = open("{download_file: {error: 'Failed to create file'}}");
        // Replaces Notification with a granted recorder, so the page's own notification shows up
        // in shown.
        page->js(kGrantedNotification);
        page->js("downloads.downloadFile(" + js_quote(server.url("/files/report.pdf")) + ", 'report.pdf'); 0");
        ASSERT_TRUE(page->wait_until("shown.length === 1"));
        EXPECT_EQ(page->js("shown[0]"), "{\"title\":\"Download Error\",\"body\":\"Download failed: report.pdf\"}");
    }
    {
        // With zh-CN as the engine's language, the same failure is reported in Chinese.
        auto page = open("{download_file: {error: 'Failed to create file'}}", {"zh-CN"});
        page->js(kGrantedNotification);
        page->js("downloads.downloadFile(" + js_quote(server.url("/files/report.pdf")) + ", 'report.pdf'); 0");
        ASSERT_TRUE(page->wait_until("shown.length === 1"));
        EXPECT_EQ(page->js("shown[0]"), "{\"title\":\"下载错误\",\"body\":\"下载失败: report.pdf\"}");
    }
}

// With vornNativeDownloads set to true, same-origin and blob addresses go to the engine, and the
// cross-origin one still goes to the command.
TEST_F(PageDownloads, PageSwitchSendsOwnAndInlineAddressesToTheEngine) {
    auto page = open();
    EngineDownloads saved(page->context());
    page->js(
        "window.vornNativeDownloads = true;"
        " window.blobAddress = URL.createObjectURL(new Blob(['made in the page'], {type: 'text/plain'}));"
        " downloads.downloadFile(" +
        js_quote(server.url("/files/report.pdf")) +
        ", 'same.pdf');"
        " downloads.downloadFile(blobAddress, 'note.txt');"
        " downloads.downloadFile(" +
        js_quote(other.url("/files/remote.pdf")) + ", 'remote.pdf'); 0");
    // Both, although asked for at once: the engine drops a link download when the page navigates
    // again before it has turned into a download.
    ASSERT_TRUE(saved.wait_for(2));
    auto all = saved.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].suggested_filename, "same.pdf");
    EXPECT_EQ(file_text(all[0].path), kReport);
    EXPECT_EQ(all[1].suggested_filename, "note.txt");
    EXPECT_EQ(file_text(all[1].path), "made in the page");
    // The cross-origin file is the only command call.
    ASSERT_TRUE(page->wait_until("__vornStubCalls.length === 1"));
    EXPECT_EQ(page->js("__vornStubCalls[0].args.params.url"), "\"" + other.url("/files/remote.pdf") + "\"");

    // Only the value true turns the switch on: with 'yes', the same-origin file goes to the
    // command and no third engine download starts.
    page->js(
        "window.vornNativeDownloads = 'yes'; __vornStubCalls.length = 0;"
        " downloads.downloadFile(" +
        js_quote(server.url("/files/report.pdf")) + ", 'same.pdf'); 0");
    ASSERT_TRUE(page->wait_until("__vornStubCalls.length === 1"));
    EXPECT_EQ(saved.started(), 2u);
}

}  // namespace
