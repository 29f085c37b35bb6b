// One header gives one file name on both roads: the command's download task and a link the engine
// downloads itself, against one loopback server.
#include <gtest/gtest.h>

#include <glib.h>
#include <libsoup/soup.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download/download_task.h"
#include "app/download/last_download.h"
#include "app/download/native_download.h"
#include "app/download/running_downloads.h"
#include "app/toast/toast.h"
#include "app/http/webview_cookies.h"
#include "app/state/multi_window_state.h"
#include "app_harness.h"
#include "framework/builder.h"
#include "loopback_server.h"
#include "temp_folder.h"
#include "web_fixture.h"

namespace vorn::test {
namespace {

// vornToast records each toast message, and the engine road's toasts are the test's sign that a
// link download has finished. follow clicks a temporary anchor so the engine downloads the address
// the way a clicked link would.
const char* page_html = R"(<!doctype html><title>names</title>
<script>
window.toasts = [];
function vornToast(message, action) { toasts.push(message); }
function follow(address) {
  const link = document.createElement('a');
  link.href = address;
  document.body.appendChild(link);
  link.click();
  link.remove();
}
</script><body></body>)";

// saved is the file name both roads must produce for that header.
struct Case {
    std::string disposition;  // the header's value as sent
    std::string saved;
};

// Every address ends in "last.bin", the name the page gives when the server gives none.
const std::vector<Case> cases = {
    {"attachment; filename*=UTF-8''invoice%E2%80%AEtxt.exe", "invoice_txt.exe"},  // right-to-left override
    {"attachment; filename*=UTF-8''a%E2%80%AAb%E2%80%ACc%E2%80%ADd.txt", "a_b_c_d.txt"},
    {"attachment; filename*=UTF-8''a%E2%81%A6b%E2%81%A9.txt", "a_b_.txt"},  // isolates
    {"attachment; filename*=UTF-8''a%E2%80%8Bb.txt", "a_b.txt"},            // zero-width space
    {"attachment; filename*=UTF-8''a%EF%BB%BFb.txt", "a_b.txt"},            // byte-order mark
    {"attachment; filename*=UTF-8''a%E2%81%A0b.txt", "a_b.txt"},            // word joiner
    {"attachment; filename*=UTF-8''a%C2%ADb.txt", "a_b.txt"},               // soft hyphen
    {"attachment; filename*=UTF-8''a%E2%80%A8b.txt", "a_b.txt"},            // line separator
    {"attachment; filename*=UTF-8''a%E2%80%A9b.txt", "a_b.txt"},            // paragraph separator
    {"attachment; filename*=UTF-8''a%0Ab%7F.txt", "a_b_.txt"},
    {"attachment; filename*=UTF-8''a%C2%A0b.txt", "a\u00a0b.txt"},  // a visible space stays
    {"attachment; filename=\"..\"", "last.bin"},
    {"attachment; filename=\".\"", "last.bin"},
    {"attachment; filename=\"...\"", "last.bin"},
    {"attachment; filename=\"~\"", "last.bin"},
    {"attachment; filename=\"\"", "last.bin"},
    {"attachment; filename=\"  \"", "last.bin"},
    {"attachment; filename=\"caf\xe9.txt\"", "caf\ufffd.txt"},  // not UTF-8: the HTTP library marks it
    {"attachment", "last.bin"},
    {"attachment; filename=\"~x\"", "~x"},
    {"attachment; filename=\".bash_profile\"", "bash_profile"},
    {"attachment; filename=\"a\\\\b.txt\"", "b.txt"},
    {"attachment; filename=\"a:b*c?d.txt\"", "a:b*c?d.txt"},
    {"attachment; filename=\"x%20y.txt\"", "x%20y.txt"},
    {"attachment; filename=\"caf\xc3\xa9.txt\"", "caf\u00e9.txt"},
    {"attachment; filename=\"report.AbCdEf.vorn.part\"", "report.AbCdEf_vorn.part"},
    {"attachment; filename=plain.txt; filename*=UTF-8''star.txt", "star.txt"},
};

// The index picks the route and the last segment is always "last.bin". Index 3 gives
// "/f/3/last.bin", which supplies the fallback name when the header gives none.
std::string address(const LoopbackServer& server, size_t index) {
    return server.url("/f/" + std::to_string(index) + "/last.bin");
}

std::string file_name(const std::optional<std::string>& path) {
    return path ? std::filesystem::path(*path).filename().string() : "<none>";
}

// The command's toasts are not the engine's: they go nowhere, so the page counts only the latter.
class NoToasts : public toast::ScriptTarget {
public:
    // The command road's toasts are accepted and dropped, so only the engine road adds to the
    // page's toasts array.
    Status evaluate_script(const std::string&) override { return success(); }
};

// Returns 0 when the script cannot be evaluated, so the waiting loop just polls again.
size_t toast_count(WebKitWebView* view) {
    auto count = eval_in(view, "toasts.length");
    return count.ok() ? std::stoul(*count) : 0;
}

TEST(DownloadNameRoads, OneHeaderGivesOneNameOnBothRoads) {
    ASSERT_TRUE(ensure_gtk());
    // The static folder lives for the rest of the program, and XDG_DATA_HOME points at it before
    // the app starts.
    static const TempFolder data_home;
    g_setenv("XDG_DATA_HOME", data_home.path().c_str(), TRUE);
    LoopbackServer server;
    server.serve("/", page_html);
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each route writes its whole response by hand, so every Content-Disposition value,
        // including the non-UTF-8 byte in "caf\xe9", is sent exactly as written in the case table.
        // Each handler keeps its own copy of the header.
        server.route_raw("/f/" + std::to_string(i) + "/last.bin",
                         [header = cases[i].disposition](SoupServer*, SoupServerMessage* message, const Request&) {
                             LoopbackServer::reply_raw_and_close(
                                 message,
                                 "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                 "Content-Disposition: " +
                                     header + "\r\nContent-Length: 5\r\n\r\nbytes");
                         });
    }
    TempFolder command_folder;
    TempFolder engine_folder;
    kiln::Builder builder;
    run_app(builder, [&](kiln::App app) {
        config::VornConfig config;
        // The engine road saves into engine_folder through the app's config. The command road gets
        // command_folder from its context below, so the two never share a folder.
        config.download_dir = engine_folder.path();
        app.emplace<state::MultiWindowState>(kiln::FrameworkConfig{}, config);
        app.emplace<download::LastDownload>();
        app.emplace<download::RunningDownloads>();
        auto window = kiln::WindowBuilder(app, "vorn", kiln::WebviewUrl::external(server.url("/")))
                          .on_download(download::handle_native_download(app))
                          .build();
        ASSERT_TRUE(window.ok()) << window.error();
        ASSERT_TRUE(wait_loaded(window->webview()));

        NoToasts scripts;
        http::WebViewCookies cookies(*window);
        download::LastDownload command_last;
        // The command road records into its own command_last, while the engine road records into
        // the LastDownload kept in the app's state. The two results can then be read apart.
        download::DownloadContext context{scripts,
                                          cookies,
                                          [] { return std::nullopt; },
                                          [&]() -> Result<std::string> { return command_folder.path(); },
                                          download::pool_of(app),
                                          &command_last};
        auto engine_last = app.try_state<download::LastDownload>();
        for (size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].disposition);
            // The command road runs first, with "last.bin" as the name to fall back on.
            auto outcome = download::download_file({address(server, i), "last.bin", "en", std::nullopt, std::nullopt},
                                                   context);
            ASSERT_TRUE(outcome.ok()) << outcome.error();
            // The toast count is taken before the link is followed, and an increase means the
            // engine road has finished.
            const auto toasts = toast_count(window->webview());
            ASSERT_TRUE(eval_in(window->webview(), "follow(" + js_quote(address(server, i)) + "); 0").ok());
            ASSERT_TRUE(run_until([&] { return toast_count(window->webview()) > toasts; }, 10s));
            const auto by_command = file_name(command_last.get());
            const auto by_engine = file_name(engine_last->get());
            // The command's name is checked against the table, and the engine's name against the
            // command's, so both roads must agree.
            EXPECT_EQ(by_command, cases[i].saved);
            EXPECT_EQ(by_engine, by_command);
            // Each road's name is free in its own folder: the next case reuses none.
            std::filesystem::remove(command_folder.file(by_command));
            std::filesystem::remove(engine_folder.file(by_engine));
        }
    });
}

}
}
