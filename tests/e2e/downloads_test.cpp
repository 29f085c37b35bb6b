// Downloads through the built program: link clicks in a page on 127.0.0.1 reach the configured
// folder, through the command for the configured origin and through the engine for any other.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <glib.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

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
  const ids = [)" +
           clicks + R"(];
  ids.forEach((id, i) => setTimeout(() => document.getElementById(id).click(), 300 * (i + 1)));
  fetch('/ready');
});
</script></body>)";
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

    // Three starts after a killed run: the first removes what it left, none removes the user's files.
    void restarts_leave_only_users_files();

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

// The configured proxy carries the program's own downloads as it carries the pages: the site is
// on a host name that only the proxy knows, which serves every host it is asked for.
TEST_F(Downloads, TheConfiguredProxyCarriesTheCommandsDownloadsToo) {
    LoopbackServer& proxy = site;
    proxy.route("/files/notes.txt", [](const Request&) { return file("through the proxy\n", "text/plain"); });
    proxy.serve("/", page(R"(<a id=ext href="/files/notes.txt">notes</a>)", "'ext'"));
    auto config = app_config_for("http://only-the-proxy.test/", R"({"title": "Proxied"})",
                                 R"({"download_dir": ")" + folder + R"(", "proxy_url": "http://127.0.0.1:)" +
                                     std::to_string(proxy.port()) + R"("})");
    Program program(test_app(), test_app_args(home, config), home.path());
    ASSERT_TRUE(window_visible("Proxied", 10s)) << program.stderr_text();
    EXPECT_TRUE(wait_for([&] { return read_file(folder + "/notes.txt") == "through the proxy\n"; }, 10s))
        << program.stderr_text();
    // The command's road, with the page's cookie, through the proxy.
    EXPECT_EQ(toasts(site).count(start_toast), 1u);
    EXPECT_EQ(cookies_sent(site, "/files/notes.txt"), std::vector<std::string>{"session=abc123"});
    for (const auto& request : site.requests()) EXPECT_EQ(request.headers.at("host"), "only-the-proxy.test");
}

TEST_F(Downloads, UserClickOnADownloadLinkSavesUnderAFreeName) {
    site.route("/files/guide.pdf", [](const Request&) { return file("%PDF-guide", "text/plain"); });
    site.serve("/",
               page(R"(<a id=big href="/files/guide.pdf" style="display:block;position:fixed;inset:0">guide</a>)", ""));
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

// Headers that promise `total` bytes and the first `sent` of them; the server then holds the
// connection open: a download that is still running.
std::string stalled_head(size_t total, size_t sent) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(total) +
           "\r\n\r\n" + std::string(sent, 'p');
}

// A page that calls download_file itself once it has loaded, for `count` addresses.
std::string calling_page(const std::string& address, int count) {
    return R"(<!doctype html><title>caller</title><script>
addEventListener('load', () => {
  for (let i = 0; i < )" +
           std::to_string(count) + R"(; i++) {
    window.__VORN_NATIVE__.core.invoke('download_file', {params: {url: ')" +
           address + R"(', filename: 'big.bin',
      language: 'en', user_agent: navigator.userAgent, page_url: location.href}}).catch(() => {});
  }
  fetch('/started');
});
</script>)";
}

std::string program_data(const TempFolder& home) { return home.path() + "/.local/share/org.lystrand.vorn"; }

// The start-up sweep rewrites the journal of partial files: a new file there says it has run.
std::optional<ino_t> journal_inode(const TempFolder& home) {
    struct stat info {};
    if (::stat((program_data(home) + "/downloads.journal").c_str(), &info) != 0) return std::nullopt;
    return info.st_ino;
}

bool swept_since(const TempFolder& home, std::optional<ino_t> before) {
    return wait_for(
        [&] {
            auto now = journal_inode(home);
            return now && now != before;
        },
        10s);
}

// The user's own files, named exactly as the program's partial files and what the engine leaves
// beside them: no start may remove them.
const std::set<std::string> users_files = {"report.AbCdEf.vorn.part", "report.AbCdEf.vorn.part.engine",
                                           "report.AbCdEf.vorn.part.engine.wkdownload", "big.bin.Qq1234.vorn.part"};

void write_users_files(const std::string& folder) {
    fs::create_directories(folder);
    for (const auto& name : users_files) write_file(folder + "/" + name, "the user's " + name);
}

void expect_users_files(const std::string& folder) {
    for (const auto& name : users_files) EXPECT_EQ(read_file(folder + "/" + name), "the user's " + name) << name;
}

void Downloads::restarts_leave_only_users_files() {
    site.serve("/", "<!doctype html><title>Restarted</title>");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const auto before = journal_inode(home);
        Program program(test_app(), start(site.url("/"), "Restarted"), home.path());
        ASSERT_TRUE(window_visible("Restarted", 10s)) << program.stderr_text();
        ASSERT_TRUE(swept_since(home, before)) << program.stderr_text();
        EXPECT_EQ(files_in(folder), users_files) << program.stderr_text();
        expect_users_files(folder);
        program.terminate();
        ASSERT_TRUE(program.wait_exit(10s).has_value());
    }
}

int thread_count(int pid) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST_F(Downloads, TerminatingDuringADownloadQuitsInOrderAndLeavesNoPartialFile) {
    site.route_stalled("/files/big.bin", stalled_head(100 * 1024 * 1024, 1024 * 1024));
    site.serve("/", calling_page(site.url("/files/big.bin"), 1));
    site.route("/started", [](const Request&) { return file("", "text/plain"); });
    auto partial_written = [&] {
        for (const auto& name : files_in(folder))
            if (name.ends_with(".part") && fs::file_size(folder + "/" + name) > 0) return true;
        return false;
    };
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all(program_data(home));
        Program program(test_app(), start(site.url("/"), "Terminated"), home.path());
        ASSERT_TRUE(window_visible("Terminated", 10s)) << program.stderr_text();
        ASSERT_TRUE(wait_for(partial_written, 10s)) << program.stderr_text();
        EXPECT_FALSE(files_in(folder).contains("big.bin"));  // the final name comes only with the whole body

        ASSERT_EQ(::kill(program.pid(), signal), 0);
        auto status = program.wait_exit(10s);
        ASSERT_TRUE(status.has_value()) << program.stderr_text();
        EXPECT_EQ(*status, 0) << program.stderr_text();
        EXPECT_EQ(files_in(folder), std::set<std::string>{});
        EXPECT_EQ(read_file(program.data_dir() + "/last-url.txt"), site.url("/"));  // as a quit saves it
    }
}

TEST_F(Downloads, ABurstOfSlowDownloadsAndThemeCallsNeedsNoThreadEach) {
    site.route_stalled("/files/big.bin", stalled_head(1024 * 1024, 1024));
    site.route("/started", [](const Request&) { return file("", "text/plain"); });
    site.route("/answered", [](const Request&) { return file("", "text/plain"); });
    // After the downloads, a burst of theme calls, and then one more command whose answer is timed.
    site.serve("/", R"(<!doctype html><title>burst</title><script>
addEventListener('load', () => setTimeout(async () => {
  const invoke = (name, args) => window.__VORN_NATIVE__.core.invoke(name, args);
  for (let i = 0; i < 1500; i++)
    invoke('download_file', {params: {url: '/files/big.bin'.replace(/^/, location.origin), filename: 'big.bin',
      language: 'en', user_agent: null, page_url: null}}).catch(() => {});
  const themes = [];
  for (let i = 0; i < 300; i++) themes.push(invoke('update_theme_mode', {mode: 'light'}).catch(() => {}));
  await Promise.all(themes);
  fetch('/started');
  const before = performance.now();
  await invoke('set_zoom', {percent: 100}).catch(() => {});
  fetch('/answered?ms=' + Math.round(performance.now() - before));
}, 500));
</script>)");
    Program program(test_app(), start(site.url("/"), "Burst"), home.path());
    ASSERT_TRUE(window_visible("Burst", 10s)) << program.stderr_text();
    const int before = thread_count(program.pid());
    auto answered = [&]() -> std::optional<int> {
        for (const auto& request : site.requests())
            if (request.path == "/answered") return std::stoi(request.query.substr(3));
        return std::nullopt;
    };
    ASSERT_TRUE(wait_for([&] { return answered().has_value(); }, 60s)) << program.stderr_text();
    EXPECT_LT(*answered(), 1000);
    // Every connection the session may open to the host is in use, and the rest wait in its queue.
    auto transfers = [&] {
        size_t count = 0;
        for (const auto& request : site.requests()) count += request.path == "/files/big.bin";
        return count;
    };
    ASSERT_TRUE(wait_for([&] { return transfers() >= 64; }, 10s)) << transfers();
    const int after = thread_count(program.pid());
    // The pool's workers, GLib's workers that write the files and a few the libraries start on demand.
    EXPECT_LE(after - before, 4 + 10 + 8) << "threads before " << before << ", after " << after;
    EXPECT_TRUE(program.running());
}

TEST_F(Downloads, AKilledRunLeavesNoFinalNamesAndTheNextStartRemovesItsPartialFiles) {
    site.route_stalled("/files/big.bin", stalled_head(100 * 1024 * 1024, 256 * 1024));
    site.serve("/", calling_page(site.url("/files/big.bin"), 3));
    site.route("/started", [](const Request&) { return file("", "text/plain"); });
    write_users_files(folder);
    auto partials = [&] {
        size_t count = 0;
        for (const auto& name : files_in(folder))
            count += name.ends_with(".vorn.part") && !users_files.contains(name) &&
                     fs::file_size(folder + "/" + name) > 0;
        return count;
    };
    {
        Program program(test_app(), start(site.url("/"), "Killed"), home.path());
        ASSERT_TRUE(window_visible("Killed", 10s)) << program.stderr_text();
        ASSERT_TRUE(wait_for([&] { return partials() == 3; }, 10s)) << program.stderr_text();
        ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
        ASSERT_TRUE(program.wait_exit(10s).has_value());
    }
    EXPECT_EQ(files_in(folder).size(), 3u + users_files.size());  // only the partial files: no final name was made
    for (const auto& name : files_in(folder)) EXPECT_TRUE(name.ends_with(".vorn.part") || users_files.contains(name));

    // The next start removes what the killed run left, and neither it nor any later one removes
    // the user's files.
    restarts_leave_only_users_files();
}

// The engine's road: a page outside the configured origin, whose links the engine downloads.
// Served names that would be hidden or hold control characters, and a page's `download` name, are
// cleaned by the same rule as on the command's road.
TEST_F(Downloads, TheEnginesDownloadsGetCleanNames) {
    LoopbackServer other;
    other.route("/toast", [](const Request&) { return file("", "text/plain"); });
    auto named = [&](const std::string& path, const std::string& disposition) {
        other.route(path, [disposition](const Request&) {
            Response response{200, "application/octet-stream", "engine bytes", {}};
            if (!disposition.empty()) response.headers.emplace_back("Content-Disposition", disposition);
            return response;
        });
    };
    named("/files/hidden.zip", "attachment; filename=\".bash_profile\"");
    named("/files/control.zip", "attachment; filename*=UTF-8''line%0Abreak.txt");
    named("/files/partial.zip", "attachment; filename=\"report.AbCdEf.vorn.part\"");
    named("/page-named", "");
    other.serve("/", page(R"(<a id=a href="/files/hidden.zip">a</a><a id=b href="/files/control.zip">b</a>
<a id=c href="/files/partial.zip">c</a><a id=d href="/page-named" download=".xsessionrc">d</a>)",
                          "'a', 'b', 'c', 'd'"));
    site.serve("/", "<!doctype html><title>start</title><script>location.replace('" + other.url("/") + "');</script>");
    // The download folder is the home folder, as it is when the user has no download folder.
    folder = home.path();
    const auto before = files_in(folder);
    Program program(test_app(), start(site.url("/"), "Engine Names"), home.path());
    auto saved = [&] {
        std::set<std::string> names;
        for (const auto& name : files_in(folder))
            if (!before.contains(name) && read_file(folder + "/" + name) == "engine bytes") names.insert(name);
        return names;
    };
    EXPECT_TRUE(wait_for([&] { return saved().size() == 4 && toasts(other).count(saved_toast) == 4; }, 15s))
        << program.stderr_text() << testing::PrintToString(files_in(folder));
    for (const auto& name : saved()) {
        EXPECT_FALSE(name.starts_with('.')) << name;
        EXPECT_FALSE(name.ends_with(".vorn.part")) << name;
        for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << name;
    }
    EXPECT_TRUE(saved().contains("report.AbCdEf_vorn.part"));
    program.terminate();
    ASSERT_TRUE(program.wait_exit(10s).has_value());

    // A restart's sweep keeps every saved file, and the user's own files named as partial files
    // are, in the home folder too.
    site.serve("/", "<!doctype html><title>Again</title>");
    const auto kept = saved();
    write_users_files(folder);
    const auto journal_before = journal_inode(home);
    Program again(test_app(), start(site.url("/"), "Again"), home.path());
    ASSERT_TRUE(window_visible("Again", 10s)) << again.stderr_text();
    ASSERT_TRUE(swept_since(home, journal_before)) << again.stderr_text();
    EXPECT_EQ(saved(), kept);
    expect_users_files(folder);
}

// The whole program, network process included, is killed while the engine downloads: no file is
// left under a final name, and the next start removes what the download left.
TEST_F(Downloads, AKilledRunLeavesNothingOfAnEngineDownloadAfterTheNextStart) {
    LoopbackServer other;
    other.route("/toast", [](const Request&) { return file("", "text/plain"); });
    other.route_stalled(
        "/files/big.bin",
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n"
        "Content-Length: 104857600\r\n\r\n" +
            std::string(256 * 1024, 'e'));
    other.serve("/", page(R"(<a id=big href="/files/big.bin">big</a>)", "'big'"));
    site.serve("/", "<!doctype html><title>start</title><script>location.replace('" + other.url("/") + "');</script>");
    write_users_files(folder);
    auto engine_writing = [&] {
        for (const auto& name : files_in(folder))
            if (name.ends_with(".wkdownload") && !users_files.contains(name) && fs::file_size(folder + "/" + name) > 0)
                return true;
        return false;
    };
    {
        Program program(test_app(), start(site.url("/"), "Engine Killed"), home.path());
        ASSERT_TRUE(wait_for(engine_writing, 15s)) << program.stderr_text();
        EXPECT_FALSE(files_in(folder).contains("big.bin"));
        // Every process of the program at once: the UI, web and network processes.
        std::vector<int> pids = descendants_named(program.pid(), "");
        pids.push_back(program.pid());
        for (int pid : pids) ::kill(pid, SIGKILL);
        ASSERT_TRUE(program.wait_exit(10s).has_value());
        ASSERT_TRUE(wait_for(
            [&] {
                for (int pid : pids)
                    if (::kill(pid, 0) == 0) return false;
                return true;
            },
            10s));
    }
    const auto left = files_in(folder);
    EXPECT_GT(left.size(), users_files.size());
    for (const auto& name : left) EXPECT_NE(name.find(".vorn.part"), std::string::npos) << name;

    restarts_leave_only_users_files();
}

TEST_F(Downloads, StateFilesThatAreNotRegularFilesDoNotHoldUpTheStart) {
    const std::string data = program_data(home);
    fs::create_directories(data);
    for (const char* name : {"last-url.txt", ".window-state.json", "title-bar-color.txt", "downloads.journal"})
        ASSERT_EQ(mkfifo((data + "/" + name).c_str(), 0600), 0) << name;
    site.serve("/", "<!doctype html><title>Configured</title>");
    Program program(test_app(), start(site.url("/"), "Configured"), home.path());
    ASSERT_TRUE(window_visible("Configured", 10s)) << program.stderr_text();
    EXPECT_NE(program.stderr_text().find("[Vorn] Could not read the last URL: " + data +
                                         "/last-url.txt is not a regular file\n"),
              std::string::npos)
        << program.stderr_text();
    // The journal of partial downloads is kept and reported, and removes nothing.
    const std::string journal_line = "[Vorn] The download journal " + data +
                                     "/downloads.journal cannot be read: not a regular file; it is kept, and no "
                                     "partial download is removed\n";
    EXPECT_TRUE(wait_for([&] { return program.stderr_text().find(journal_line) != std::string::npos; }, 10s))
        << program.stderr_text();
    EXPECT_TRUE(fs::is_fifo(data + "/downloads.journal"));
    EXPECT_TRUE(program.running());
}

}
}
