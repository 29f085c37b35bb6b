// Web-accessible extension files in the real engine, for every kind of load a page makes (image,
// style sheet, script, frame, fetch), an image in the document's own markup and one a content
// script inserts, on a page that follows one of another origin: a version 3 entry
// limited by `matches` serves the page it names and no other port or host; `<all_urls>` and
// version 2 entries serve every page; the extension's other files serve none.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/extensions/host.h"
#include "app/window/build_window.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "window_test_support.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Each folder gets the same five files, named after it so that no load can borrow another's.
void write_files(const std::string& ext, const std::string& folder) {
    // Writes the five files under ext/folder; the load script checks each one's content.
    std::string dir = ext + "/" + folder;
    // The width of 3 lets the load script tell this image apart from any other answer.
    write_file(dir + "/pic.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"></svg>)");
    write_file(dir + "/style.css", "html { --sheet-" + folder + ": yes; }");
    // Appends the folder name, so the load script can check that this folder's script ran.
    write_file(dir + "/script.js", "window.ranScript = (window.ranScript || []).concat('" + folder + "');");
    // The frame reports to its parent with its folder in the message; the load script waits for
    // that message.
    write_file(dir + "/frame.html", "<!doctype html><script>parent.postMessage('framed " + folder + "', '*');</script>");
    write_file(dir + "/data.txt", "data " + folder);
}

// war-ext, version 3, has three folders: "here" for the server's port only, "all" for every page
// and "private" in no entry; old-ext, version 2, lists its folder with no matches; the root
// holding both is returned.
std::string write_extensions(const TempFolder& dir, uint16_t port) {
    std::string root = dir.file("extensions");
    std::string v3 = root + "/war-ext";
    write_file(v3 + "/manifest.json", R"({"manifest_version": 3, "name": "War", "version": "1",
        "web_accessible_resources": [
          {"resources": ["here/*"], "matches": ["http://127.0.0.1:)" +
                                          std::to_string(port) + R"(/*"]},
          {"resources": ["all/*"], "matches": ["<all_urls>"]}],
        "content_scripts": [{"matches": ["<all_urls>"], "js": ["insert.js"], "run_at": "document_end"}]})");
    // The same five files go under every folder, private included, so a refusal cannot come from a
    // missing file.
    for (const char* folder : {"here", "all", "private"}) write_files(v3, folder);
    // The content script's own image, in its world: what it sees is what the page gets.
    write_file(v3 + "/insert.js", R"(
const image = new Image();
image.onload = () => { document.documentElement.dataset.inserted = 'loaded ' + image.naturalWidth; };
image.onerror = () => { document.documentElement.dataset.inserted = 'refused'; };
image.src = chrome.runtime.getURL('here/pic.svg');
document.body.append(image);)");
    // Version 2 entries are plain paths with no matches, and the test expects them to serve every
    // page.
    std::string v2 = root + "/old-ext";
    write_file(v2 + "/manifest.json", R"({"manifest_version": 2, "name": "Old", "version": "1",
        "web_accessible_resources": ["old/*"]})");
    write_files(v2, "old");
    return root;
}

// Every kind of load of one folder's files, as the page's own script makes them.
constexpr const char* kLoadAll = R"(
const base = 'webkit-extension://' + ext + '/' + folder + '/';
const attach = (element) => new Promise((resolve) => {
  element.onload = () => resolve('loaded');
  element.onerror = () => resolve('refused');
  document.head.append(element);
});
const out = {};
const image = new Image();
image.src = base + 'pic.svg';
window.loadStep = 'image';
out.image = await attach(image);
if (out.image === 'loaded' && image.naturalWidth !== 3) out.image = 'width ' + image.naturalWidth;
const sheet = document.createElement('link');
sheet.rel = 'stylesheet';
sheet.href = base + 'style.css';
window.loadStep = 'style';
out.style = await attach(sheet);
const applied = getComputedStyle(document.documentElement).getPropertyValue('--sheet-' + folder).trim();
if (out.style === 'loaded' && applied !== 'yes') out.style = 'not applied';
const script = document.createElement('script');
script.src = base + 'script.js';
window.loadStep = 'script';
out.script = await attach(script);
if (out.script === 'loaded' && !(window.ranScript || []).includes(folder)) out.script = 'not run';
// A frame that is refused never ends its load: a frame of another extension, offered to every
// page and put in after it, ends the wait then. One that loads posts before its load event, and
// a message the page posts after that event comes after the frame's on the same queue.
window.loadStep = 'frame';
const messages = [];
await new Promise((resolve) => {
  const collect = (event) => {
    messages.push(event.data);
    if (event.data === 'after' || event.data === 'framed old') {
      window.removeEventListener('message', collect);
      resolve();
    }
  };
  window.addEventListener('message', collect);
  const frame = document.createElement('iframe');
  frame.onload = () => window.postMessage('after', '*');
  frame.src = base + 'frame.html';
  document.body.append(frame);
  const sentinel = document.createElement('iframe');
  sentinel.src = 'webkit-extension://old-ext/old/frame.html';
  if (folder !== 'old') document.body.append(sentinel);
});
out.frame = messages.includes('framed ' + folder) ? 'loaded' : 'refused';
window.loadStep = 'fetch';
try {
  const response = await fetch(base + 'data.txt');
  out.fetch = (await response.text()) === 'data ' + folder ? 'loaded' : 'wrong';
} catch (e) {
  out.fetch = 'refused';
}
return out;
)";

TEST(ExtensionResources, EveryKindOfLoadIsJudgedByThePageThatMakesIt) {
    ASSERT_TRUE(ensure_gtk());
    LoopbackServer server, other_port;
    // The document's own image asks as early as a new document can, right after it commits.
    const std::string page =
        "<!doctype html><title>War page</title><body><img src='webkit-extension://war-ext/here/pic.svg'"
        " onload='document.documentElement.dataset.inline = \"loaded\"'"
        " onerror='document.documentElement.dataset.inline = \"refused\"'><p>p</p>";
    // Both servers serve the same page, so only the port decides whether "here" is served.
    for (auto* s : {&server, &other_port}) s->serve("/page", page);
    TempFolder dir;
    std::string folder = write_extensions(dir, server.port());
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        auto built = open_extensions_window(app, server.url("/page"), folder);
        ASSERT_TRUE(built);
        auto* view = built->webview();
        // Both extensions loaded.
        ASSERT_EQ(extensions::host_state()->contexts.size(), 2u);

        // Waits until the marked document is gone and both the inline image and the inserted one
        // have settled to loaded or refused.
        auto visit = [&](const std::string& url) {
            eval_text(view, "document.documentElement.dataset.left = 'yes'");
            ASSERT_TRUE(built->navigate(url).ok());
            ASSERT_TRUE(run_until(
                [&] {
                    return std::string(webkit_web_view_get_uri(view)) == url &&
                           eval_text(view, "document.documentElement.dataset.left || ''") == "\"\"" &&
                           eval_text(view, "document.documentElement.dataset.inserted || ''") != "\"\"" &&
                           eval_text(view, "document.documentElement.dataset.inline || ''") != "\"\"";
                },
                10s));
        };
        // Runs kLoadAll with `ext` and `folder` bound to the given values and parses its result
        // object; when the call gives no result, it names the load step it was on.
        auto loads = [&](const std::string& ext, const std::string& files) {
            auto text = call_async_in(view, kLoadAll, {{"ext", ext}, {"folder", files}});
            if (text.ok()) return nlohmann::json::parse(*text, nullptr, false);
            // Which load never ended.
            return nlohmann::json("no answer during the " + eval_text(view, "window.loadStep") + " load");
        };
        const nlohmann::json loaded = {
            {"image", "loaded"}, {"style", "loaded"}, {"script", "loaded"}, {"frame", "loaded"}, {"fetch", "loaded"}};
        const nlohmann::json refused = {{"image", "refused"},
                                        {"style", "refused"},
                                        {"script", "refused"},
                                        {"frame", "refused"},
                                        {"fetch", "refused"}};
        struct Case {
            std::string page;
            bool matches;
        };
        // localhost on server's port differs from the pattern only by host, so it must not match.
        const Case pages[] = {
            {server.url("/page"), true},
            {other_port.url("/page"), false},
            {"http://localhost:" + std::to_string(server.port()) + "/page", false},
            // Back on the matching page after the others.
            {server.url("/page"), true},
        };
        for (const auto& page : pages) {
            SCOPED_TRACE(page.page);
            visit(page.page);
            EXPECT_EQ(eval_text(view, "document.documentElement.dataset.inline"),
                      page.matches ? "\"loaded\"" : "\"refused\"");
            // "here" serves every kind of load on the matching page and none on the other two.
            EXPECT_EQ(loads("war-ext", "here"), page.matches ? loaded : refused);
            // The content script's image is judged by the page it was inserted into, so it loads
            // only where "here" matches, with its natural width of 3.
            EXPECT_EQ(eval_text(view, "document.documentElement.dataset.inserted"),
                      page.matches ? "\"loaded 3\"" : "\"refused\"");
            // "all" and the version 2 folder serve every page, and "private" serves none.
            EXPECT_EQ(loads("war-ext", "all"), loaded);
            EXPECT_EQ(loads("old-ext", "old"), loaded);
            EXPECT_EQ(loads("war-ext", "private"), refused);
        }
    });
}

}
}
