// Downloads through the built program: link clicks in a page on 127.0.0.1 reach the configured
// folder, through the command for the configured origin and through the engine for any other.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string test_app() { return std::getenv("VORN_TEST_APP"); }

const std::string start_toast = "Start downloading~";
const std::string saved_toast = "Download successful, click to show in folder~";

// The page reports every toast the native side shows to its server, sets a cookie, and clicks
// the links listed in `clicks` one after another, as the user would; then it asks for /ready.
std::string page(const std::string& links, const std::string& clicks) {
    return R"(<!doctype html><title>downloads</title><body>)" + links + R"(
<script>
document.cookie = 'session=abc123; path=/';
addEventListener('load', () => {
  const show = window.vornToast;
  window.vornToast = function (message, action) {
    fetch('/toast?m=' + encodeURIComponent(message));
    if (show) return show(message, action);
  };
  const ids = [)" + clicks + R"(];
  ids.forEach((id, i) => setTimeout(() => document.getElementById(id).click(), 300 * (i + 1)));
  fetch('/ready');
});
</script></body>)";
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return done();
}

std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

std::string decoded(const std::string& text) {
    char* plain = g_uri_unescape_string(text.c_str(), nullptr);
    std::string result = plain ? plain : "";
    g_free(plain);
    return result;
}

std::multiset<std::string> toasts(const LoopbackServer& server) {
    std::multiset<std::string> seen;
    for (const auto& request : server.requests())
        if (request.path == "/toast" && request.query.starts_with("m=")) seen.insert(decoded(request.query.substr(2)));
    return seen;
}

// The Cookie header of every request for `path`, in order.
std::vector<std::string> cookies_sent(const LoopbackServer& server, const std::string& path) {
    std::vector<std::string> cookies;
    for (const auto& request : server.requests()) {
        if (request.path != path) continue;
        auto found = request.headers.find("cookie");
        cookies.push_back(found == request.headers.end() ? "" : found->second);
    }
    return cookies;
}

Response file(std::string body, std::string type) { return Response{200, std::move(type), std::move(body), {}}; }

class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        site.route("/toast", [](const Request&) { return file("", "text/plain"); });
        site.route("/ready", [](const Request&) { return file("", "text/plain"); });
    }

    std::vector<std::string> start(const std::string& start_url, const std::string& title) {
        auto config = app_config_for(start_url, R"({"title": ")" + title + R"("})",
                                     R"({"download_dir": ")" + folder + R"("})");
        return test_app_args(home, config);
    }

    TempFolder home;
    std::string folder = home.file("dl");
    LoopbackServer site;
};

TEST_F(Downloads, ClickedDownloadLinksOfTheSiteGoThroughTheCommandWithThePagesCookies) {
    // Each file is served as something the engine would show, so only the page's own handling
    // can save it: a listed extension, a `download` attribute, a "/download/" path.
    site.route("/files/notes.txt", [](const Request&) { return file("plain notes\n", "text/plain"); });
    site.route("/raw/data", [](const Request&) { return file("raw bytes", "text/plain"); });
    site.route("/download/setup.json", [](const Request&) { return file("{\"a\": 1}", "application/json"); });
    site.serve("/", page(R"(<a id=ext href="/files/notes.txt">notes</a>
<a id=attr href="/raw/data" download="named.bin">data</a>
<a id=path href="/download/setup.json">setup</a>)",
                         "'ext', 'attr', 'path'"));
    Program program(test_app(), start(site.url("/"), "Site Downloads"), home.path());
    ASSERT_TRUE(window_visible("Site Downloads", 10s)) << program.stderr_text();

    const std::set<std::string> expected{"notes.txt", "named.bin", "setup.json"};
    EXPECT_TRUE(wait_for([&] { return files_in(folder) == expected && toasts(site).count(saved_toast) == 3; }, 10s))
        << program.stderr_text();
    EXPECT_EQ(files_in(folder), expected);
    EXPECT_EQ(read_file(folder + "/notes.txt"), "plain notes\n");
    EXPECT_EQ(read_file(folder + "/named.bin"), "raw bytes");
    EXPECT_EQ(read_file(folder + "/setup.json"), "{\"a\": 1}");
    // The command's road: a start toast for each, then the reveal toast.
    EXPECT_EQ(toasts(site).count(start_toast), 3u);
    EXPECT_EQ(toasts(site).count(saved_toast), 3u);
    for (const char* path : {"/files/notes.txt", "/raw/data", "/download/setup.json"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(cookies_sent(site, path), std::vector<std::string>{"session=abc123"});
    }
}

TEST_F(Downloads, UserClickOnADownloadLinkSavesUnderAFreeName) {
    site.route("/files/guide.pdf", [](const Request&) { return file("%PDF-guide", "text/plain"); });
    site.serve("/", page(R"(<a id=big href="/files/guide.pdf" style="display:block;position:fixed;inset:0">guide</a>)",
                         ""));
    fs::create_directories(folder);
    write_file(folder + "/guide.pdf", "an older guide");
    Program program(test_app(), start(site.url("/"), "User Click"), home.path());
    ASSERT_TRUE(window_visible("User Click", 10s)) << program.stderr_text();
    ASSERT_TRUE(wait_for([&] { return !cookies_sent(site, "/ready").empty(); }, 5s));

    auto ids = visible_windows("User Click");
    ASSERT_FALSE(ids.empty());
    std::string click = "xdotool windowactivate --sync " + ids.front() + " mousemove --window " + ids.front() +
                        " 300 300 click 1 2>/dev/null";
    ASSERT_EQ(std::system(click.c_str()), 0);

    EXPECT_TRUE(wait_for([&] { return read_file(folder + "/guide-1.pdf") == "%PDF-guide"; }, 10s))
        << program.stderr_text();
    EXPECT_EQ(read_file(folder + "/guide.pdf"), "an older guide");
    EXPECT_EQ(cookies_sent(site, "/files/guide.pdf"), std::vector<std::string>{"session=abc123"});
}

TEST_F(Downloads, PageOutsideTheConfiguredOriginFallsBackToTheEngine) {
    // The configuration names `site`; `other` runs on a second port, an origin the remote
    // capability does not cover, so the command is refused there and the engine downloads.
    LoopbackServer other;
    other.route("/toast", [](const Request&) { return file("", "text/plain"); });
    other.route("/files/report.pdf", [](const Request&) { return file("%PDF-report", "text/plain"); });
    other.serve("/", page(R"(<a id=ext href="/files/report.pdf">report</a>)", "'ext', 'ext'"));
    site.serve("/", "<!doctype html><title>start</title><script>location.replace('" + other.url("/") + "');</script>");
    fs::create_directories(folder);
    write_file(folder + "/report.pdf", "kept");
    Program program(test_app(), start(site.url("/"), "Fallback"), home.path());

    const std::set<std::string> expected{"report.pdf", "report-1.pdf", "report-2.pdf"};
    EXPECT_TRUE(wait_for([&] { return files_in(folder) == expected && toasts(other).count(saved_toast) == 2; }, 15s))
        << program.stderr_text();
    EXPECT_EQ(files_in(folder), expected);
    EXPECT_EQ(read_file(folder + "/report.pdf"), "kept");
    EXPECT_EQ(read_file(folder + "/report-1.pdf"), "%PDF-report");
    EXPECT_EQ(read_file(folder + "/report-2.pdf"), "%PDF-report");
    // The engine's road: no start toast, the reveal toast for each file.
    EXPECT_EQ(toasts(other).count(start_toast), 0u);
    EXPECT_EQ(toasts(other).count(saved_toast), 2u);
    EXPECT_EQ(cookies_sent(other, "/files/report.pdf"), (std::vector<std::string>{"session=abc123", "session=abc123"}));
}

}
}
