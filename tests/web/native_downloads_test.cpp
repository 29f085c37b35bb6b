// The engine's own downloads through the window's download hook: real engine, real server.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "app/download/running_downloads.h"
#include "app/download/last_download.h"
#include "app/download/native_download.h"
#include "app/state/multi_window_state.h"
#include "app_harness.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "program.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// Records toasts instead of showing them; links are clicked the way a user would follow them.
const char* page_html = R"(<!doctype html><title>downloads</title>
<script>
window.toasts = [];
function vornToast(message, action) { toasts.push(action ? [message, action] : [message]); }
function follow(address, name) {
  const link = document.createElement('a');
  link.href = address;
  if (name !== undefined) link.setAttribute('download', name);
  document.body.appendChild(link);
  link.click();
  link.remove();
}
</script><body></body>)";

// Each toast is recorded as an array. A saved download shows as this text paired with the
// reveal_download action (see reveal_toast), and the other texts appear alone.
const std::string saved_reveal = "Download successful, click to show in folder~";
const std::string failed = "Download failed~";
const std::string cannot_save = "Cannot save to the download directory~";

// Builds a 200 octet-stream reply and adds the filename parameter only when a name is given. For
// example, attachment("x", "a.csv") sends attachment; filename="a.csv", while attachment("x")
// sends a bare attachment, leaving the name to come from elsewhere.
Response attachment(std::string body, std::string filename = "") {
    Response response{200, "application/octet-stream", std::move(body), {}};
    std::string disposition = "attachment";
    if (!filename.empty()) disposition += "; filename=\"" + filename + "\"";
    response.headers.emplace_back("Content-Disposition", disposition);
    return response;
}

// Holds the environment variables the toast language depends on, so every test starts in English.
class EnglishEnvironment {
public:
    // Each variable's old value is kept, or nullopt if it was unset, before the variable is
    // removed. With LC_ALL, LC_MESSAGES and LANGUAGE gone, the LANG set last decides the language
    // alone.
    EnglishEnvironment() {
        for (const char* name : names) {
            const char* value = g_getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            g_unsetenv(name);
        }
        g_setenv("LANG", "en_US.UTF-8", TRUE);
    }
    // Puts back each variable as it was, unsetting those that had no value, so tests that change
    // LANG leave nothing behind.
    ~EnglishEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) g_setenv(name, value->c_str(), TRUE);
            else g_unsetenv(name);
        }
    }

private:
    static constexpr const char* names[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    // Holds the names as pointers into the static table, which lives for the whole program.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Registers the state the download hook reads: a configuration carrying only the download folder,
// the last saved download, and the set of running ones. Tests call it before opening any window.
void manage_download_state(const kiln::App& app, const std::string& download_dir) {
    config::VornConfig config;
    config.download_dir = download_dir;
    app.emplace<state::MultiWindowState>(kiln::FrameworkConfig{}, config);
    app.emplace<download::LastDownload>();
    app.emplace<download::RunningDownloads>();
}

// Every window made here routes the engine's downloads to handle_native_download, then waits for
// its page to load so that follow() exists.
kiln::Window open_window(const kiln::App& app, const std::string& label, const std::string& url) {
    auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(url))
                      .on_download(download::handle_native_download(app))
                      .build();
    EXPECT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(wait_loaded(window->webview()));
    return *window;
}

// The address and the optional name are quoted for JavaScript. A name that is present but empty
// still sets an empty download attribute on the link.
void follow(WebKitWebView* view, const std::string& url, std::optional<std::string> name = std::nullopt) {
    std::string call = "follow(" + js_quote(url) + (name ? ", " + js_quote(*name) : std::string()) + "); 0";
    ASSERT_TRUE(eval_in(view, call).ok());
}

// A failed evaluation reads as no toasts at all.
nlohmann::json toasts(WebKitWebView* view) {
    auto text = eval_in(view, "toasts");
    return text.ok() ? nlohmann::json::parse(*text) : nlohmann::json::array();
}

// Returns whatever was seen last, even when the limit passes first, so callers check the size
// themselves.
nlohmann::json wait_toasts(WebKitWebView* view, size_t count, Millis timeout = 10s) {
    nlohmann::json seen;
    run_until(
        [&] {
            seen = toasts(view);
            return seen.size() >= count;
        },
        timeout);
    return seen;
}

// Standard error written to a file while it lives, so that a test can wait for a line.
class StderrFile {
public:
    // The original stderr is duplicated first so the destructor can restore it. Pending output is
    // flushed so it goes to the old target, and the file's own descriptor is closed once stderr
    // refers to the file.
    StderrFile() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    // Flushes what went to the file, then puts back the saved descriptor and releases the copy.
    ~StderrFile() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    // Flushing first makes everything written so far readable in the file.
    std::string text() const {
        std::fflush(stderr);
        return read_file(path_);
    }

private:
    TempFolder folder_;
    // path_ depends on folder_ being declared before it, since members are built in declaration
    // order.
    std::string path_ = folder_.file("stderr");
    int saved_;
};

// Counts non-overlapping occurrences, resuming after each match: "ab" occurs twice in "abab", and
// "aa" twice in "aaaa".
size_t count(const std::string& text, const std::string& line) {
    size_t found = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++found;
    return found;
}

nlohmann::json reveal_toast() { return nlohmann::json::array({saved_reveal, "reveal_download"}); }
nlohmann::json plain_toast(const std::string& message) { return nlohmann::json::array({message}); }

// The error_code overload makes a missing folder give an empty set instead of throwing.
std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

// The LastDownload state must have been registered, as manage_download_state does, because the
// pointer is used unchecked.
std::optional<std::string> last_download(const kiln::App& app) {
    return app.try_state<download::LastDownload>()->get();
}

// Answers with the headers and the first part of the body at once and finishes each response
// only when the test says so, so that downloads stay running as long as a test needs.
class HeldResponses {
public:
    // 1024 bytes and a dash are sent at once, so the engine can start the download before the rest
    // of the body exists.
    static inline const std::string head = std::string(1024, 'h') + "-";
    // For every request to path, the handler answers 200 with chunked encoding and no length, and
    // sends head. It then keeps a reference to the message until finish releases it, so each reply
    // stays unfinished until the test ends it.
    HeldResponses(LoopbackServer& server, const std::string& path, const std::string& filename) : server_(server) {
        server.route_raw(path, [this, filename](SoupServer*, SoupServerMessage* message, const Request&) {
            soup_server_message_set_status(message, 200, nullptr);
            auto* headers = soup_server_message_get_response_headers(message);
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
            soup_message_headers_replace(headers, "Content-Type", "application/octet-stream");
            // Else the engine waits for more of the body to guess its type before it decides.
            soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
            soup_message_headers_replace(headers, "Content-Disposition",
                                         ("attachment; filename=\"" + filename + "\"").c_str());
            soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY, head.data(),
                                     head.size());
            // The handler and count() may run on different threads, so the list is guarded.
            std::lock_guard lock(mutex_);
            held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        });
    }
    // Ends any response the test left open, with an empty rest; responses already finished are
    // skipped.
    ~HeldResponses() {
        for (size_t i = 0; i < held_.size(); ++i) finish(i, "");
    }

    // The number of requests that have arrived, finished or not.
    size_t count() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

    // Sends the rest of response `index` (in arrival order) and ends it.
    void finish(size_t index, const std::string& rest) {
        server_.run_on_server([&] {
            SoupServerMessage* message = nullptr;
            {
                std::lock_guard lock(mutex_);
                // Taking the message out leaves null in its slot, so finishing the same index a
                // second time does nothing.
                std::swap(message, held_[index]);
            }
            if (!message) return;
            auto* body = soup_server_message_get_response_body(message);
            if (!rest.empty()) soup_message_body_append(body, SOUP_MEMORY_COPY, rest.data(), rest.size());
            // The body is marked complete before unpausing, so the rest and the end of the chunked
            // body go out together. The unref balances the reference taken when the request
            // arrived.
            soup_message_body_complete(body);
            soup_server_message_unpause(message);
            g_object_unref(message);
        });
    }

private:
    LoopbackServer& server_;
    std::mutex mutex_;
    std::vector<SoupServerMessage*> held_;
};

// Shown when a download is handed on to the download task, before that task's own result toast.
const std::string start = "Start downloading~";

// One conversion with the input marked at end produces a whole gzip member. The output buffer is
// the text's size plus 1024 bytes, then trimmed to what was written.
std::string gzip(const std::string& text) {
    GObjectPtr<GZlibCompressor> compressor = adopt_gobject(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9));
    std::string out(text.size() + 1024, '\0');
    gsize read = 0;
    gsize written = 0;
    g_converter_convert(G_CONVERTER(compressor.get()), text.data(), text.size(), out.data(), out.size(),
                        G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    out.resize(written);
    return out;
}

// A reply as it goes on the wire, for an attachment named `name`, with `more` headers.
std::string raw_reply(const std::string& status_line, const std::string& name, const std::string& more,
                      const std::string& body) {
    // For example, raw_reply("HTTP/1.1 200 OK", "a.bin", length_header(3), "abc") yields the
    // status line, the three fixed headers, Content-Length: 3, an empty line and abc. Each header
    // in more must end with CRLF, as length_header's does.
    return status_line + "\r\nContent-Type: application/octet-stream\r\nX-Content-Type-Options: nosniff\r\n" +
           "Content-Disposition: attachment; filename=\"" + name + "\"\r\n" + more + "\r\n" + body;
}

std::string length_header(size_t length) { return "Content-Length: " + std::to_string(length) + "\r\n"; }

// The engine's network process: the child of this process that the engine started for it.
std::optional<pid_t> network_process() {
    // Scans every numeric entry under /proc and reads the first line of its stat file.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // "pid (comm) state ppid ...": the name may hold spaces, the last ")" ends it.
        const size_t close = line.rfind(')');
        const size_t open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        // comm is whatever stands between the first "(" and the last ")".
        const std::string comm = line.substr(open + 1, close - open - 1);
        // Skipping ") " leaves the state letter, followed by the parent's process id.
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // Only a direct child of this test process counts. The kernel cuts comm to 15 bytes, which
        // still keeps the WebKitNetwork prefix.
        if (parent == ::getpid() && comm.starts_with("WebKitNetwork")) return static_cast<pid_t>(std::stoi(name));
    }
    return std::nullopt;
}

class NativeDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_gtk());
        // The engine's data stays in the test's own folder.
        static const TempFolder data_home;
        g_setenv("XDG_DATA_HOME", data_home.path().c_str(), TRUE);
        // Every test's windows open this page, which defines follow and records toasts.
        server.serve("/", page_html);
    }

    TempFolder temp;
    // temp is declared first, so its folder exists when this path is built. The download folder
    // itself is created only where a test needs it.
    std::string folder = temp.file("saved");
    LoopbackServer server;
    // Declared last, so it is destroyed first and restores the environment before the server and
    // folders go.
    EnglishEnvironment english;
};

// Cases run in order in one window. Each adds one reveal toast and becomes the last download.
TEST_F(NativeDownloads, SaveIntoTheFolderUnderFreeNamesAndRevealTheLast) {
    server.route("/files/report.csv", [](const Request&) { return attachment("a,b\n1,2\n", "report.csv"); });
    server.route("/export", [](const Request&) { return attachment("exported"); });
    server.route("/files/notes.txt", [](const Request&) { return attachment("new notes", "notes.txt"); });
    server.route("/files/sneaky", [](const Request&) { return attachment("sneaky", "../../escape.txt"); });
    fs::create_directories(folder);
    write_file(folder + "/notes.txt", "old notes");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto* view = open_window(app, "vorn", server.url("/")).webview();

        struct Case {
            std::string path;
            std::string saved_as;
            std::string body;
        };
        const Case cases[] = {
            {"/files/report.csv", "report.csv", "a,b\n1,2\n"},
            {"/files/report.csv", "report-1.csv", "a,b\n1,2\n"},  // one name twice: two files
            {"/export", "export", "exported"},                    // no suggested name: the address's
            {"/files/notes.txt", "notes-1.txt", "new notes"},     // an existing file is never replaced
            {"/files/sneaky", "escape.txt", "sneaky"},            // the name cannot leave the folder
        };
        size_t done = 0;
        // done counts the toasts so far, so each case waits for exactly one more.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + " -> " + c.saved_as);
            follow(view, server.url(c.path));
            auto seen = wait_toasts(view, ++done);
            ASSERT_EQ(seen.size(), done);
            EXPECT_EQ(seen.back(), reveal_toast());
            EXPECT_EQ(read_file(folder + "/" + c.saved_as), c.body);
            EXPECT_EQ(last_download(app), folder + "/" + c.saved_as);
        }
        // The file that existed before the run still holds its old text.
        EXPECT_EQ(read_file(folder + "/notes.txt"), "old notes");
        EXPECT_EQ(files_in(folder), (std::set<std::string>{"report.csv", "report-1.csv", "export", "notes.txt",
                                                           "notes-1.txt", "escape.txt"}));
        // The sneaky name's directory parts were dropped, and nothing landed one level above the
        // folder.
        EXPECT_FALSE(fs::exists(temp.file("escape.txt")));
    });
}

// Downloads of blob and data addresses take the link's download attribute as their name. Without
// one they are saved as download, with a counter for repeats.
TEST_F(NativeDownloads, PageMadeDownloadsTakeTheGivenNameElseDownload) {
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto* view = open_window(app, "vorn", server.url("/")).webview();
        // The blob address is kept on the page, so several cases use the same one.
        ASSERT_TRUE(
            eval_in(view, "window.blobUrl = URL.createObjectURL(new Blob(['x,y'], {type: 'text/csv'})); 0").ok());
        auto blob = eval_in(view, "blobUrl");
        ASSERT_TRUE(blob.ok());
        const std::string blob_url = nlohmann::json::parse(*blob).get<std::string>();
        // 400 base64 digits: 300 zero bytes, and an address far longer than a file name may be.
        const std::string large_data = "data:image/png;base64," + std::string(400, 'A');

        struct Case {
            std::string url;
            std::string name;  // the link's download attribute
            std::string saved_as;
            std::string body;
        };
        const Case cases[] = {
            {blob_url, "report.csv", "report.csv", "x,y"},
            {blob_url, "report.csv", "report-1.csv", "x,y"},
            {"data:application/octet-stream;base64,aGVsbG8=", "", "download", "hello"},
            {"data:text/plain,hello%20there", "", "download-1", "hello there"},
            {large_data, "", "download-2", std::string(300, '\0')},
            {blob_url, "", "download-3", "x,y"},
            {"data:text/plain,named", "notes.txt", "notes.txt", "named"},
        };
        size_t done = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.url.substr(0, 60) + " -> " + c.saved_as);
            // Cases with an empty name still pass it, so the link carries an empty download
            // attribute and the file falls back to download, download-1, and so on.
            follow(view, c.url, c.name);
            auto seen = wait_toasts(view, ++done);
            ASSERT_EQ(seen.size(), done);
            EXPECT_EQ(seen.back(), reveal_toast());
            EXPECT_EQ(read_file(folder + "/" + c.saved_as), c.body);
        }
        // Seven cases give seven files; none was replaced.
        EXPECT_EQ(files_in(folder).size(), std::size(cases));
    });
}

// A refused download writes its own stderr line each time, and a toast only where the case lists
// one. Repeating it twice shows that each attempt produces exactly one of each.
TEST_F(NativeDownloads, RefusedDownloadsShowOnlyTheirOwnToastAndLine) {
    server.route("/files/report.pdf", [](const Request&) { return attachment("pdf", "report.pdf"); });
    struct Case {
        const char* name;
        std::string download_dir;
        nlohmann::json toasts;
        std::string line;
    };
    // The second folder lies under temp and holds a byte that is not valid UTF-8.
    const Case cases[] = {
        {"relative folder", "relative/Downloads", nlohmann::json::array({plain_toast(cannot_save)}),
         "[Vorn] Failed to resolve download dir: Download directory must be an absolute path or ~/path\n"},
        // A folder name that is no text: the destination cannot be handed on, and no toast says so.
        {"folder not UTF-8", temp.file("bad\xff"), nlohmann::json::array(),
         "[Vorn] Download destination is not valid UTF-8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kiln::Builder builder;
        std::string errors;
        run_app(builder, [&](kiln::App app) {
            // The configured folder itself is what makes the hook refuse.
            manage_download_state(app, c.download_dir);
            auto* view = open_window(app, "vorn", server.url("/")).webview();
            // Each download is refused alone: a second toast of the first would come before the
            // second's toast, or before the second's line where none is shown.
            StderrFile captured;
            for (size_t done = 1; done <= 2; ++done) {
                follow(view, server.url("/files/report.pdf"));
                // Waits until exactly done lines are present; on timeout the captured text is
                // printed.
                ASSERT_TRUE(run_until([&] { return count(captured.text(), c.line) == done; }, 10s)) << captured.text();
                // For the case without toasts this waits for zero and returns at once.
                wait_toasts(view, c.toasts.size() * done);
            }
            errors = captured.text();
            // Both attempts should have given the case's toasts once each, in the same order.
            nlohmann::json twice = c.toasts;
            for (const auto& toast : c.toasts) twice.push_back(toast);
            EXPECT_EQ(toasts(view), twice);
            // A refused download never becomes the last download.
            EXPECT_FALSE(last_download(app).has_value());
        });
        // Counted again after the app has ended and stderr has been restored.
        EXPECT_EQ(count(errors, c.line), 2u) << errors;
        // The relative folder was never created in the working directory, and the non-UTF-8 folder
        // holds nothing.
        EXPECT_FALSE(fs::exists("relative"));
        EXPECT_TRUE(files_in(temp.file("bad\xff")).empty());
    }
}

TEST_F(NativeDownloads, BrokenTransferShowsFailureKeepsLastDownloadAndLeavesNoFile) {
    // Declares 100000 bytes, sends ten, and closes, so the body is cut short.
    server.route_raw("/files/broken.bin", [](SoupServer*, SoupServerMessage* message, const Request&) {
        LoopbackServer::reply_raw_and_close(message,
                                            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                            "Content-Disposition: attachment; filename=\"broken.bin\"\r\n"
                                            "Content-Length: 100000\r\n\r\nonly ten b");
    });
    // HTTP/1.0 ends a body with its connection, so the engine takes this one for complete.
    server.route_raw("/files/short.bin", [](SoupServer*, SoupServerMessage* message, const Request&) {
        LoopbackServer::reply_raw_and_close(message,
                                            "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                            "Content-Disposition: attachment; filename=\"short.bin\"\r\n"
                                            "Content-Length: 100000\r\n\r\n" +
                                                std::string(4096, 's'));
    });
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        // This earlier value shows that failures leave the last download untouched.
        app.try_state<download::LastDownload>()->set("/earlier/file.pdf");
        auto* view = open_window(app, "vorn", server.url("/")).webview();

        follow(view, server.url("/files/broken.bin"));
        auto seen = wait_toasts(view, 1);
        EXPECT_EQ(seen, nlohmann::json::array({plain_toast(failed)}));
        EXPECT_EQ(last_download(app), "/earlier/file.pdf");
        EXPECT_EQ(files_in(folder), std::set<std::string>{});

        // The language follows the environment, LANG first. This download's toast comes only
        // after the first one has ended, so a second toast of the first would come before it.
        g_setenv("LANG", "zh_CN.UTF-8", TRUE);
        follow(view, server.url("/files/broken.bin"));
        seen = wait_toasts(view, 2);
        EXPECT_EQ(seen, nlohmann::json::array({plain_toast(failed), plain_toast("下载失败~")}));
        EXPECT_EQ(files_in(folder), std::set<std::string>{});

        // Although the engine takes the short body for complete, 4096 bytes against a declared
        // 100000 still end in failure. The toast keeps the zh_CN wording set above.
        follow(view, server.url("/files/short.bin"));
        seen = wait_toasts(view, 3);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2], plain_toast("下载失败~"));
        EXPECT_EQ(last_download(app), "/earlier/file.pdf");
        EXPECT_EQ(files_in(folder), std::set<std::string>{});
    });
}

// Two windows download the same name while both responses are held open.
TEST_F(NativeDownloads, DownloadsProposingOneNameAtOnceGetTwoFiles) {
    // Neither has a file on disk when the other picks its name.
    HeldResponses held(server, "/files/twin.bin", "twin.bin");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto* first = open_window(app, "vorn", server.url("/")).webview();
        auto* second = open_window(app, "vorn-2", server.url("/")).webview();
        follow(first, server.url("/files/twin.bin"));
        follow(second, server.url("/files/twin.bin"));
        // Both requests have reached the server, so both downloads are running. The pause gives
        // the engine time before the bodies end.
        ASSERT_TRUE(run_until([&] { return held.count() == 2; }, 10s));
        pump(300ms);
        held.finish(0, "one");
        held.finish(1, "two");
        EXPECT_EQ(wait_toasts(first, 1), nlohmann::json::array({reveal_toast()}));
        EXPECT_EQ(wait_toasts(second, 1), nlohmann::json::array({reveal_toast()}));
        EXPECT_EQ(files_in(folder), (std::set<std::string>{"twin.bin", "twin-1.bin"}));
        // Which window got which name is not fixed, so the contents are compared as a set.
        EXPECT_EQ((std::set<std::string>{read_file(folder + "/twin.bin"), read_file(folder + "/twin-1.bin")}),
                  (std::set<std::string>{HeldResponses::head + "one", HeldResponses::head + "two"}));
    });
}

TEST_F(NativeDownloads, NamesTooLongForTheEnginesTemporaryNameAreShortened) {
    // 250 bytes fit the file system, but not with the engine's ".wkdownload" after them.
    std::string long_name;
    // 123 times two bytes plus ".pdf" makes 250 bytes. Adding the 11 bytes of ".wkdownload" would
    // give 261, beyond 255.
    for (int i = 0; i < 123; ++i) long_name += "\xc3\xa9";  // "é", two bytes each
    long_name += ".pdf";
    server.route("/files/long", [long_name](const Request&) { return attachment("long", long_name); });
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto* view = open_window(app, "vorn", server.url("/")).webview();
        // Two downloads of the same long name, so the second also needs a free shortened name.
        for (int i = 0; i < 2; ++i) {
            follow(view, server.url("/files/long"));
            ASSERT_EQ(wait_toasts(view, i + 1).size(), static_cast<size_t>(i + 1));
        }
        EXPECT_EQ(toasts(view), nlohmann::json::array({reveal_toast(), reveal_toast()}));
        const auto saved = files_in(folder);
        ASSERT_EQ(saved.size(), 2u);
        for (const auto& name : saved) {
            SCOPED_TRACE(name);
            // Each saved name, with the suffix added, fits in 255 bytes.
            EXPECT_LE(name.size() + std::string(".wkdownload").size(), 255u);
            EXPECT_TRUE(
                g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));  // no character cut in two
            EXPECT_TRUE(name.ends_with(".pdf"));
            EXPECT_EQ(read_file(folder + "/" + name), "long");
        }
    });
}

TEST_F(NativeDownloads, EachOfTwoRunningDownloadsOfOneAddressRevealsItsOwnFile) {
    HeldResponses held(server, "/files/big.zip", "big.zip");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto* view = open_window(app, "vorn", server.url("/")).webview();
        follow(view, server.url("/files/big.zip"));
        ASSERT_TRUE(run_until([&] { return held.count() == 1 && !files_in(folder).empty(); }, 10s));
        follow(view, server.url("/files/big.zip"));
        ASSERT_TRUE(run_until([&] { return held.count() == 2; }, 10s));
        pump(300ms);

        // Finishing the downloads in turn shows that each reveals its own file, and that the last
        // download follows whichever ended last.
        held.finish(0, "first");
        ASSERT_EQ(wait_toasts(view, 1).size(), 1u);
        EXPECT_EQ(read_file(folder + "/big.zip"), HeldResponses::head + "first");
        EXPECT_EQ(last_download(app), folder + "/big.zip");

        held.finish(1, "second");
        ASSERT_EQ(wait_toasts(view, 2).size(), 2u);
        EXPECT_EQ(read_file(folder + "/big-1.zip"), HeldResponses::head + "second");
        EXPECT_EQ(last_download(app), folder + "/big-1.zip");
    });
}

TEST_F(NativeDownloads, DownloadOfAClosedPopupIsToldInTheMainWindow) {
    HeldResponses held(server, "/files/slow.pdf", "slow.pdf");
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto main = open_window(app, "vorn", server.url("/"));
        auto popup = open_window(app, "vorn-popup-1", server.url("/"));
        follow(popup.webview(), server.url("/files/slow.pdf"));
        ASSERT_TRUE(run_until([&] { return held.count() == 1; }, 10s));
        pump(300ms);
        // The popup is destroyed while its download is still held open.
        ASSERT_TRUE(popup.destroy().ok());
        ASSERT_TRUE(run_until([&] { return !app.get_window("vorn-popup-1"); }, 5s));

        // The body ends only after the popup is gone, so the toast must appear in the main window.
        held.finish(0, "rest");
        auto seen = wait_toasts(main.webview(), 1);
        EXPECT_EQ(seen, nlohmann::json::array({reveal_toast()}));
        EXPECT_EQ(read_file(folder + "/slow.pdf"), HeldResponses::head + "rest");
        EXPECT_EQ(last_download(app), folder + "/slow.pdf");
    });
}

TEST_F(NativeDownloads, OnlyABodyShownToBeWholeIsSavedAsSuccess) {
    std::string text;
    // Lines are appended until the text holds at least 100000 bytes, then it is cut to exactly
    // 100000.
    for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + "\n";
    text.resize(100000);
    const std::string half = text.substr(0, 50000);
    // Two gzip members of 50000 bytes of text each, back to back, decompress to the whole text.
    const std::string two_members = gzip(half) + gzip(text.substr(50000));
    const std::string whole = gzip(text);
    const std::string wide(2000, 'w');

    struct Case {
        std::string name;
        std::string reply;  // the whole answer, after which the connection closes
        nlohmann::json toasts;
        std::optional<std::string> saved;  // the file's content under the case's name
        bool in_frame = false;             // the link is followed inside a frame of the page
    };
    // A refused reply gives one failure toast. A handed-on reply gives the start toast and then
    // the task's result.
    const nlohmann::json refused = nlohmann::json::array({plain_toast(failed)});
    const nlohmann::json handed_saved = nlohmann::json::array({plain_toast(start), reveal_toast()});
    const nlohmann::json handed_failed = nlohmann::json::array({plain_toast(start), plain_toast(failed)});
    // The replies cover a partial answer, two differing lengths, Reset Content, No Content, a body
    // shorter than its length, and a plain whole body. They also cover gzip in two members and in
    // one, gzip cut short on an HTTP/1.0 connection without a length, gzip followed by bytes that
    // are not gzip, and two cases followed inside the frame.
    const Case cases[] = {
        {"part.bin",
         raw_reply("HTTP/1.1 206 Partial Content", "part.bin",
                   "Content-Range: bytes 0-999/100000\r\n" + length_header(1000), wide.substr(0, 1000)),
         refused, std::nullopt},
        {"lengths.bin", raw_reply("HTTP/1.1 200 OK", "lengths.bin", length_header(1000) + length_header(2000), wide),
         refused, std::nullopt},
        {"reset.bin", raw_reply("HTTP/1.1 205 Reset Content", "reset.bin", length_header(1000), wide.substr(0, 1000)),
         refused, std::nullopt},
        {"empty.bin", raw_reply("HTTP/1.1 204 No Content", "empty.bin", "", ""), refused, std::nullopt},
        {"short.bin", raw_reply("HTTP/1.1 200 OK", "short.bin", length_header(2000), wide.substr(0, 1000)), refused,
         std::nullopt},
        {"plain.txt", raw_reply("HTTP/1.1 200 OK", "plain.txt", length_header(text.size()), text),
         nlohmann::json::array({reveal_toast()}), text},
        // The engine would undo these codings itself: the download task asks again and checks them.
        {"members.txt",
         raw_reply("HTTP/1.1 200 OK", "members.txt", "Content-Encoding: gzip\r\n" + length_header(two_members.size()),
                   two_members),
         handed_saved, text},
        {"packed.txt",
         raw_reply("HTTP/1.1 200 OK", "packed.txt", "Content-Encoding: gzip\r\n" + length_header(whole.size()), whole),
         handed_saved, text},
        {"cut.txt",
         raw_reply("HTTP/1.0 200 OK", "cut.txt", "Content-Encoding: gzip\r\n", whole.substr(0, whole.size() / 2)),
         handed_failed, std::nullopt},
        {"trailing.txt",
         raw_reply("HTTP/1.1 200 OK", "trailing.txt", "Content-Encoding: gzip\r\n" + length_header(whole.size() + 9),
                   whole + "not gzip!"),
         handed_failed, std::nullopt},
        {"frame-part.bin",
         raw_reply("HTTP/1.1 206 Partial Content", "frame-part.bin",
                   "Content-Range: bytes 0-999/100000\r\n" + length_header(1000), wide.substr(0, 1000)),
         refused, std::nullopt, true},
        {"frame-members.txt",
         raw_reply("HTTP/1.1 200 OK", "frame-members.txt",
                   "Content-Encoding: gzip\r\n" + length_header(two_members.size()), two_members),
         handed_saved, text, true},
    };
    for (const auto& c : cases) {
        // Each reply is sent raw, then the connection closes.
        server.route_raw("/files/" + c.name, [reply = c.reply](SoupServer*, SoupServerMessage* message, const Request&) {
            LoopbackServer::reply_raw_and_close(message, reply);
        });
    }
    // A plain download that marks the end of each case.
    server.route("/files/next.txt", [](const Request&) { return attachment("next", "next.txt"); });
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto* view = open_window(app, "vorn", server.url("/")).webview();
        // The frame loads the same page, so it has its own follow.
        ASSERT_TRUE(eval_in(view,
                            "const frame = document.createElement('iframe'); frame.src = '/';"
                            "document.body.appendChild(frame); 0")
                        .ok());
        ASSERT_TRUE(run_until(
            [&] {
                auto kind = eval_in(view, "typeof frames[0].follow");
                return kind.ok() && *kind == "\"function\"";
            },
            10s));
        // A cookie set on the page, later expected on the task's own request.
        ASSERT_TRUE(eval_in(view, "document.cookie = 'session=kept'; 0").ok());
        std::set<std::string> expected_files;
        size_t seen_before = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string address = server.url("/files/" + c.name);
            if (c.in_frame) ASSERT_TRUE(eval_in(view, "frames[0].follow(" + js_quote(address) + "); 0").ok());
            else follow(view, address);
            const size_t count = seen_before + c.toasts.size();
            ASSERT_EQ(wait_toasts(view, count).size(), count);
            // A later download on the same road ends the case: nothing else came of it meanwhile.
            follow(view, server.url("/files/next.txt"));
            auto seen = wait_toasts(view, count + 1);
            ASSERT_EQ(seen.size(), count + 1);
            nlohmann::json expected = c.toasts;
            expected.push_back(reveal_toast());
            // Only the toasts after the previous case are compared: this case's own, plus the
            // reveal for next.txt.
            const auto from = seen.begin() + static_cast<std::ptrdiff_t>(seen_before);
            EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(from, seen.end())), expected);
            seen_before = count + 1;
            if (c.saved) {
                EXPECT_EQ(read_file(folder + "/" + c.name), *c.saved);
                expected_files.insert(c.name);
            }
        }
        // next.txt is saved once per case, twelve times: next.txt, then next-1.txt to next-11.txt.
        for (size_t i = 0; i < std::size(cases); ++i)
            expected_files.insert(i == 0 ? "next.txt" : "next-" + std::to_string(i) + ".txt");
        EXPECT_EQ(files_in(folder), expected_files);
        // The task asked again as the engine did: with the page's cookies, referrer and user agent.
        std::vector<Request> asked;
        for (const auto& request : server.requests()) {
            if (request.path == "/files/members.txt") asked.push_back(request);
        }
        // members.txt was requested twice, once by the engine and once by the task; the frame case
        // uses its own path.
        ASSERT_EQ(asked.size(), 2u);
        for (auto& request : asked) {
            EXPECT_EQ(request.headers["cookie"], "session=kept");
            EXPECT_EQ(request.headers["referer"], server.url("/"));
        }
        // The two requests carry the same user agent.
        EXPECT_EQ(asked[0].headers["user-agent"], asked[1].headers["user-agent"]);
    });
}

// Each case runs a fresh application whose hook gets an idle limit of two seconds.
TEST_F(NativeDownloads, ADownloadThatReceivesNothingForTheIdleLimitFailsAndLeavesNoFile) {
    struct Case {
        const char* name;
        bool kill_network_process;
    };
    const Case cases[] = {{"the server stalls", false}, {"the network process dies", true}};
    // The reply declares 100000 bytes but carries only 4096.
    server.route_stalled("/files/stalled.bin",
                         raw_reply("HTTP/1.1 200 OK", "stalled.bin", length_header(100000), std::string(4096, 's')));
    server.route("/files/next.txt", [](const Request&) { return attachment("next", "next.txt"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kiln::Builder builder;
        run_app(builder, [&](kiln::App app) {
            manage_download_state(app, folder);
            auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/")))
                              .on_download(download::handle_native_download(app, 2s))
                              .build();
            ASSERT_TRUE(window.ok()) << window.error();
            auto* view = window->webview();
            ASSERT_TRUE(wait_loaded(view));
            follow(view, server.url("/files/stalled.bin"));
            // The engine has written what came: its files are there.
            ASSERT_TRUE(run_until(
                [&] {
                    for (const auto& name : files_in(folder)) {
                        if (name.ends_with(".engine.wkdownload")) return true;
                    }
                    return false;
                },
                10s));
            // In the second case, the engine's network process is killed mid-download.
            if (c.kill_network_process) {
                auto pid = network_process();
                ASSERT_TRUE(pid.has_value());
                ASSERT_EQ(::kill(*pid, SIGKILL), 0);
            }
            // The wait is ten times the idle limit, leaving room for the failure to be noticed.
            auto seen = wait_toasts(view, 1, 20s);
            EXPECT_EQ(seen, nlohmann::json::array({plain_toast(failed)}));
            // The engine's partial files are gone too.
            EXPECT_EQ(files_in(folder), std::set<std::string>{});
            // The road still works, through a new network process when the old one died.
            follow(view, server.url("/files/next.txt"));
            seen = wait_toasts(view, 2, 20s);
            EXPECT_EQ(seen, nlohmann::json::array({plain_toast(failed), reveal_toast()}));
            EXPECT_EQ(files_in(folder), std::set<std::string>{"next.txt"});
            // Ends the held connection before the application closes.
            server.close_stalled();
        });
        // Each case starts with the folder removed.
        fs::remove_all(folder);
    }
}

}
}
