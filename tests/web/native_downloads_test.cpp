// The engine's own downloads through the window's download hook: real engine, real server.
#include <gtest/gtest.h>

#include <glib.h>
#include <libsoup/soup.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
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

const std::string saved_reveal = "Download successful, click to show in folder~";
const std::string failed = "Download failed~";
const std::string cannot_save = "Cannot save to the download directory~";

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
    EnglishEnvironment() {
        for (const char* name : names) {
            const char* value = g_getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            g_unsetenv(name);
        }
        g_setenv("LANG", "en_US.UTF-8", TRUE);
    }
    ~EnglishEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) g_setenv(name, value->c_str(), TRUE);
            else g_unsetenv(name);
        }
    }

private:
    static constexpr const char* names[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

void manage_download_state(const kiln::App& app, const std::string& download_dir) {
    config::VornConfig config;
    config.download_dir = download_dir;
    app.emplace<state::MultiWindowState>(kiln::FrameworkConfig{}, config);
    app.emplace<download::LastDownload>();
    app.emplace<download::RunningDownloads>();
}

kiln::Window open_window(const kiln::App& app, const std::string& label, const std::string& url) {
    auto window = kiln::WindowBuilder(app, label, kiln::WebviewUrl::external(url))
                      .on_download(download::handle_native_download(app))
                      .build();
    EXPECT_TRUE(window.ok()) << window.error();
    EXPECT_TRUE(wait_loaded(window->webview()));
    return *window;
}

void follow(WebKitWebView* view, const std::string& url, std::optional<std::string> name = std::nullopt) {
    std::string call = "follow(" + js_quote(url) + (name ? ", " + js_quote(*name) : std::string()) + "); 0";
    ASSERT_TRUE(eval_in(view, call).ok());
}

nlohmann::json toasts(WebKitWebView* view) {
    auto text = eval_in(view, "toasts");
    return text.ok() ? nlohmann::json::parse(*text) : nlohmann::json::array();
}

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
    StderrFile() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrFile() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    std::string text() const {
        std::fflush(stderr);
        return read_file(path_);
    }

private:
    TempFolder folder_;
    std::string path_ = folder_.file("stderr");
    int saved_;
};

size_t count(const std::string& text, const std::string& line) {
    size_t found = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++found;
    return found;
}

nlohmann::json reveal_toast() { return nlohmann::json::array({saved_reveal, "reveal_download"}); }
nlohmann::json plain_toast(const std::string& message) { return nlohmann::json::array({message}); }

std::set<std::string> files_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
    return names;
}

std::optional<std::string> last_download(const kiln::App& app) {
    return app.try_state<download::LastDownload>()->get();
}

// Answers with the headers and the first part of the body at once and finishes each response
// only when the test says so, so that downloads stay running as long as a test needs.
class HeldResponses {
public:
    static inline const std::string head = std::string(1024, 'h') + "-";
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
            std::lock_guard lock(mutex_);
            held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(message)));
        });
    }
    ~HeldResponses() {
        for (size_t i = 0; i < held_.size(); ++i) finish(i, "");
    }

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
                std::swap(message, held_[index]);
            }
            if (!message) return;
            auto* body = soup_server_message_get_response_body(message);
            if (!rest.empty()) soup_message_body_append(body, SOUP_MEMORY_COPY, rest.data(), rest.size());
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

class NativeDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_gtk());
        // The engine's data stays in the test's own folder.
        static const TempFolder data_home;
        g_setenv("XDG_DATA_HOME", data_home.path().c_str(), TRUE);
        server.serve("/", page_html);
    }

    TempFolder temp;
    std::string folder = temp.file("saved");
    LoopbackServer server;
    EnglishEnvironment english;
};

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
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + " -> " + c.saved_as);
            follow(view, server.url(c.path));
            auto seen = wait_toasts(view, ++done);
            ASSERT_EQ(seen.size(), done);
            EXPECT_EQ(seen.back(), reveal_toast());
            EXPECT_EQ(read_file(folder + "/" + c.saved_as), c.body);
            EXPECT_EQ(last_download(app), folder + "/" + c.saved_as);
        }
        EXPECT_EQ(read_file(folder + "/notes.txt"), "old notes");
        EXPECT_EQ(files_in(folder), (std::set<std::string>{"report.csv", "report-1.csv", "export", "notes.txt",
                                                           "notes-1.txt", "escape.txt"}));
        EXPECT_FALSE(fs::exists(temp.file("escape.txt")));
    });
}

TEST_F(NativeDownloads, PageMadeDownloadsTakeTheGivenNameElseDownload) {
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto* view = open_window(app, "vorn", server.url("/")).webview();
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
            follow(view, c.url, c.name);
            auto seen = wait_toasts(view, ++done);
            ASSERT_EQ(seen.size(), done);
            EXPECT_EQ(seen.back(), reveal_toast());
            EXPECT_EQ(read_file(folder + "/" + c.saved_as), c.body);
        }
        EXPECT_EQ(files_in(folder).size(), std::size(cases));
    });
}

TEST_F(NativeDownloads, RefusedDownloadsShowOnlyTheirOwnToastAndLine) {
    server.route("/files/report.pdf", [](const Request&) { return attachment("pdf", "report.pdf"); });
    struct Case {
        const char* name;
        std::string download_dir;
        nlohmann::json toasts;
        std::string line;
    };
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
            manage_download_state(app, c.download_dir);
            auto* view = open_window(app, "vorn", server.url("/")).webview();
            // Each download is refused alone: a second toast of the first would come before the
            // second's toast, or before the second's line where none is shown.
            StderrFile captured;
            for (size_t done = 1; done <= 2; ++done) {
                follow(view, server.url("/files/report.pdf"));
                ASSERT_TRUE(run_until([&] { return count(captured.text(), c.line) == done; }, 10s)) << captured.text();
                wait_toasts(view, c.toasts.size() * done);
            }
            errors = captured.text();
            nlohmann::json twice = c.toasts;
            for (const auto& toast : c.toasts) twice.push_back(toast);
            EXPECT_EQ(toasts(view), twice);
            EXPECT_FALSE(last_download(app).has_value());
        });
        EXPECT_EQ(count(errors, c.line), 2u) << errors;
        EXPECT_FALSE(fs::exists("relative"));
        EXPECT_TRUE(files_in(temp.file("bad\xff")).empty());
    }
}

TEST_F(NativeDownloads, BrokenTransferShowsFailureKeepsLastDownloadAndLeavesNoFile) {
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

        follow(view, server.url("/files/short.bin"));
        seen = wait_toasts(view, 3);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[2], plain_toast("下载失败~"));
        EXPECT_EQ(last_download(app), "/earlier/file.pdf");
        EXPECT_EQ(files_in(folder), std::set<std::string>{});
    });
}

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
        ASSERT_TRUE(run_until([&] { return held.count() == 2; }, 10s));
        pump(300ms);
        held.finish(0, "one");
        held.finish(1, "two");
        EXPECT_EQ(wait_toasts(first, 1), nlohmann::json::array({reveal_toast()}));
        EXPECT_EQ(wait_toasts(second, 1), nlohmann::json::array({reveal_toast()}));
        EXPECT_EQ(files_in(folder), (std::set<std::string>{"twin.bin", "twin-1.bin"}));
        EXPECT_EQ((std::set<std::string>{read_file(folder + "/twin.bin"), read_file(folder + "/twin-1.bin")}),
                  (std::set<std::string>{HeldResponses::head + "one", HeldResponses::head + "two"}));
    });
}

TEST_F(NativeDownloads, NamesTooLongForTheEnginesTemporaryNameAreShortened) {
    // 250 bytes fit the file system, but not with the engine's ".wkdownload" after them.
    std::string long_name;
    for (int i = 0; i < 123; ++i) long_name += "\xc3\xa9";  // "é", two bytes each
    long_name += ".pdf";
    server.route("/files/long", [long_name](const Request&) { return attachment("long", long_name); });
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        manage_download_state(app, folder);
        auto* view = open_window(app, "vorn", server.url("/")).webview();
        for (int i = 0; i < 2; ++i) {
            follow(view, server.url("/files/long"));
            ASSERT_EQ(wait_toasts(view, i + 1).size(), static_cast<size_t>(i + 1));
        }
        EXPECT_EQ(toasts(view), nlohmann::json::array({reveal_toast(), reveal_toast()}));
        const auto saved = files_in(folder);
        ASSERT_EQ(saved.size(), 2u);
        for (const auto& name : saved) {
            SCOPED_TRACE(name);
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
        ASSERT_TRUE(popup.destroy().ok());
        ASSERT_TRUE(run_until([&] { return !app.get_window("vorn-popup-1"); }, 5s));

        held.finish(0, "rest");
        auto seen = wait_toasts(main.webview(), 1);
        EXPECT_EQ(seen, nlohmann::json::array({reveal_toast()}));
        EXPECT_EQ(read_file(folder + "/slow.pdf"), HeldResponses::head + "rest");
        EXPECT_EQ(last_download(app), folder + "/slow.pdf");
    });
}

}
}
