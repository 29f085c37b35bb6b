/*
 * Runs download_file and start_download against loopback HTTP servers, then checks four things:
 * what lands in a temporary folder, which toast scripts the recording window receives, what the
 * last-download record holds and which headers each request carried. The fixture's DownloadContext
 * ties together the window, a fake cookie source, the shown page address, the folder, a worker
 * pool and the last-download record. Tests change those members or the context's fields before
 * downloading. Synchronous tests read the Status that download or download_url return. Concurrent
 * ones call start and spin the main context with run_until until the outcome slot fills. Raw
 * routes write bytes themselves, which lets tests cut, stall, trickle or mis-frame a response.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/download/download_dir.h"
#include "app/download/download_task.h"
#include "app/http/client.h"
#include "app/download/output_file.h"
#include "download_test_support.h"
#include "file_text.h"
#include "loopback_server.h"
#include "test_app.h"

using namespace vorn::download;
using vorn::test::compress;
using vorn::test::cookie;
using vorn::test::FakeCookieSource;
using vorn::test::gzip;
using vorn::test::LoopbackServer;
using vorn::test::read_file;
using vorn::test::RecordingWindow;
using vorn::test::Response;
using vorn::test::TempFolder;

namespace {
// Expected English toasts. Every download first shows kStart. It then shows kReveal on success,
// kFailed for a failure before the body starts, or kCannotSave when the folder cannot be resolved
// or a write is refused. Failures while reading the body add nothing after kStart.
const std::string kStart = "vornToast(\"Start downloading~\");";
const std::string kFailed = "vornToast(\"Download failed~\");";
const std::string kCannotSave = "vornToast(\"Cannot save to the download directory~\");";
const std::string kReveal = "vornToast(\"Download successful, click to show in folder~\", \"reveal_download\");";

// Formats chunk sizes for hand-built chunked framing: lower-case hex with no prefix. For example,
// 102400 (100 KiB) becomes "19000".
std::string hex(size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// Builds a deterministic body whose bytes repeat with a period of 251 from `seed`. A misplaced,
// dropped or repeated block therefore changes the content. Because 251 is prime, the period never
// lines up with power-of-two buffer sizes. For example, pattern(3, 'a') is "abc", and byte 251
// equals byte 0 again.
std::string pattern(size_t size, char seed) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i % 251);
    return body;
}

// The body is non-empty, so a client that saved a redirect's body instead of following the
// Location would leave a file reading "moved".
Response redirect(std::string location, int status = 302) {
    Response response;
    response.status = status;
    response.body = "moved";
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

// One download as a page of `server` would start it, into a fresh folder.
class DownloadTaskTest : public testing::Test {
protected:
    // Every request to `server` is expected to carry the sid cookie. The page address has both a
    // query and a fragment, so the Referer checks can show which part is kept.
    DownloadTaskTest() {
        cookies.all = std::vector<vorn::http::Cookie>{cookie("sid", "s3cret", "127.0.0.1")};
        page_address = server.url("/app/page?tab=2#files");
    }

    // Resolves `path` on the fixture's own server and downloads it to completion.
    vorn::Status download(const std::string& path, const std::string& filename,
                          std::optional<std::string> language = "en-US") {
        return download_url(server.url(path), filename, std::move(language));
    }

    // Builds the arguments from the fixture's current user_agent and page_address at call time. A
    // test can therefore change either member just before calling and have the change take effect.
    vorn::Status download_url(const std::string& url, const std::string& filename,
                              std::optional<std::string> language = "en-US") {
        DownloadFileArgs args{url, filename, std::move(language), user_agent, page_address};
        return download_file(args, context);
    }

    // Starts a download without waiting; the outcome lands in the returned slot once the
    // thread's main context has run far enough.
    std::shared_ptr<std::optional<vorn::Status>> start(const std::string& path, const std::string& filename) {
        // The slot is shared with the completion callback, so it stays valid whichever of the test
        // and the callback finishes first. An empty slot means the download is still running.
        auto outcome = std::make_shared<std::optional<vorn::Status>>();
        // start_download wants shared ownership of a context, but the fixture owns this one as a
        // member. The no-op deleter lends it without the last shared_ptr deleting a member object.
        std::shared_ptr<DownloadContext> borrowed(&context, [](DownloadContext*) {});
        start_download(DownloadFileArgs{server.url(path), filename, "en-US", user_agent, page_address},
                       std::move(borrowed), [outcome](vorn::Status status) { *outcome = std::move(status); });
        return outcome;
    }

    // Serves "four" of an 8-byte body at once and "more" on `rest` once `resume` is ready.
    void serve_in_two_parts(const std::string& path, std::shared_future<void> resume, std::thread& rest) {
        // `rest` is captured by reference so the test can join the writer thread afterwards. The
        // caller's std::thread must therefore outlive the request.
        server.route_raw(path, [&rest, resume](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
            // Stealing the connection takes the socket from the server. The test then writes the
            // status line, headers and body bytes itself, and the server neither frames nor closes
            // the response.
            GIOStream* stream = soup_server_message_steal_connection(message);
            // Content-Length 8 promises four more bytes than this first write carries, so the
            // client holds a body in progress and has to keep waiting.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nfour";
            g_output_stream_write_all(g_io_stream_get_output_stream(stream), head.data(), head.size(), nullptr, nullptr,
                                      nullptr);
            // The second half is written on its own thread so the handler returns and the server's
            // loop keeps running while `resume` is pending. The thread then closes the stream and
            // drops the reference taken by the steal.
            rest = std::thread([stream, resume] {
                resume.wait();
                g_output_stream_write_all(g_io_stream_get_output_stream(stream), "more", 4, nullptr, nullptr, nullptr);
                g_io_stream_close(stream, nullptr, nullptr);
                g_object_unref(stream);
            });
        });
    }

    // Toasts reach the window as scripts, and the window keeps them in call order across every
    // download in a test.
    std::vector<std::string> toasts() const { return window.scripts(); }

    // Members are initialised in declaration order. shown_address calls server.url, and context
    // binds window, cookies, folder and last, so all of these must stay declared above the members
    // that use them.
    LoopbackServer server;
    TempFolder folder;
    RecordingWindow window;
    FakeCookieSource cookies;
    // Holds the path of the most recently finished file. Tests expect it to stay empty when no
    // download has succeeded.
    LastDownload last;
    // Sent as User-Agent when it has no line breaks. Tests replace it to see what is dropped.
    std::optional<std::string> user_agent = "VornTest/1.0";
    std::optional<std::string> page_address;
    // The address the web view reports. Tests expect no Referer when the page address given with a
    // download has another origin, or when this is empty.
    std::optional<std::string> shown_address = server.url("/app/page");
    // The lambdas read shown_address and folder each time they run, so later changes to those
    // members are seen. The pool runs the file writes, which is why a refusing spawn shows up as a
    // write failure. `last` receives each finished file's path.
    DownloadContext context{window,
                            cookies,
                            [this] { return shown_address; },
                            [this]() -> vorn::Result<std::string> { return folder.path(); },
                            pool_of(vorn::test::test_app()),
                            &last};
};
}

// The program's own requests go through the configured proxy, as the engine's do: a host name that
// only the proxy knows is reached through it.
TEST_F(DownloadTaskTest, DownloadsGoThroughTheConfiguredProxy) {
    // The proxy is an ordinary loopback server. Receiving a request meant for another host is
    // enough to prove the client sent it there.
    LoopbackServer proxy;
    proxy.route("/files/report.bin", [](const vorn::test::Request&) {
        return Response{200, "application/octet-stream", "through the proxy", {}};
    });
    // use_proxy sets state shared by the program's HTTP client. It is cleared right after the
    // download, before any assertion, so a failing assertion cannot leave later tests proxied.
    vorn::http::use_proxy("http://127.0.0.1:" + std::to_string(proxy.port()));
    // This host name resolves nowhere, so success can only come through the proxy. The proxy sees
    // the original host in the Host header.
    auto result = download_url("http://only-the-proxy.test/files/report.bin", "report.bin");
    vorn::http::use_proxy("");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(read_file(folder / "report.bin"), "through the proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].path, "/files/report.bin");
    EXPECT_EQ(proxy.requests()[0].headers.at("host"), "only-the-proxy.test");
    // Set back, the session connects directly again.
    server.serve("/files/direct.bin", "direct", "application/octet-stream");
    // Serves the direct file on the fixture's server, so a success here shows the session connects
    // directly again.
    ASSERT_TRUE(download("/files/direct.bin", "direct.bin").ok());
    // The count is still one, so the direct download did not pass through the proxy.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(DownloadTaskTest, SavesTheBodyAsThePageWouldHaveFetchedIt) {
    // Uses several megabytes plus 17 bytes, so the body spans many reads and ends on a partial
    // one.
    const auto body = pattern(3 * 1024 * 1024 + 17, 'a');
    server.serve("/files/report.pdf", body, "application/pdf");

    // The page's name tries to climb out of the folder. Only its last component is kept.
    auto result = download("/files/report.pdf", "../../report.pdf");
    ASSERT_TRUE(result.ok()) << result.error();

    EXPECT_EQ(folder.names(), std::set<std::string>{"report.pdf"});
    EXPECT_EQ(read_file(folder / "report.pdf"), body);
    EXPECT_EQ(last.get(), folder / "report.pdf");
    EXPECT_EQ(toasts(), (std::vector<std::string>{kStart, kReveal}));

    // The first request shows what the client sent on the page's behalf.
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers.at("cookie"), "sid=s3cret");
    EXPECT_EQ(request.headers.at("user-agent"), "VornTest/1.0");
    EXPECT_EQ(request.headers.at("referer"), server.url("/app/page?tab=2"));  // query kept, fragment dropped
    // Only the codings the client can decode are offered.
    EXPECT_EQ(request.headers.at("accept-encoding"), "gzip, deflate");
}

// Each later download of a taken name gets -N before the extension, counting up from 1.
TEST_F(DownloadTaskTest, RepeatedNamesGetSuffixes) {
    server.serve("/r", "pdf");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(download("/r", "report.pdf").ok());
    EXPECT_EQ(folder.names(), (std::set<std::string>{"report.pdf", "report-1.pdf", "report-2.pdf"}));
    // The record follows the name actually used, not the one asked for.
    EXPECT_EQ(last.get(), folder / "report-2.pdf");
}

// A bare separator, a parent reference, an empty name and whitespace alone all have no usable
// component. They fall back to "download", and the suffix rule then numbers the repeats.
TEST_F(DownloadTaskTest, NamesThatAreNotNamesBecomeDownload) {
    server.serve("/r", "x");
    for (const char* name : {"/", "..", "", " \t "}) ASSERT_TRUE(download("/r", name).ok()) << name;
    EXPECT_EQ(folder.names(), (std::set<std::string>{"download", "download-1", "download-2", "download-3"}));
}

TEST_F(DownloadTaskTest, FollowsTenRedirectsAndRefusesTheEleventh) {
    server.route("/redirect", [](const vorn::test::Request& request) {
        const int left = std::stoi(request.query.substr(2));  // "n=K"
        if (left == 0) return Response{200, "application/octet-stream", "arrived", {}};
        // statuses[left % 5] cycles through all five redirect codes, so ten hops use each of them
        // twice. For example, n=10 answers 301 (10 % 5 = 0) and n=9 answers 308.
        const int statuses[] = {301, 302, 303, 307, 308};
        return redirect("/redirect?n=" + std::to_string(left - 1), statuses[left % 5]);
    });

    ASSERT_TRUE(download("/redirect?n=10", "ten.bin").ok());
    EXPECT_EQ(read_file(folder / "ten.bin"), "arrived");
    const auto followed = server.requests();
    // Ten redirects plus the final 200 make eleven requests.
    ASSERT_EQ(followed.size(), 11u);
    for (const auto& hop : followed) {
        EXPECT_EQ(hop.method, "GET");                       // every redirect status keeps GET
        EXPECT_EQ(hop.headers.at("cookie"), "sid=s3cret");  // rebuilt and sent on every hop
        EXPECT_EQ(hop.headers.at("user-agent"), "VornTest/1.0");
    }

    auto eleven = download("/redirect?n=11", "eleven.bin");
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error(), "Download exceeded 10 redirects");
    // n=11 yields eleven redirect responses, counting down to n=1. The redirect to n=0 is refused,
    // adding 11 to the earlier 11.
    EXPECT_EQ(server.requests().size(), 22u);  // the eleventh redirect response is not followed
    EXPECT_EQ(folder.names(), std::set<std::string>{"ten.bin"});
    EXPECT_EQ(toasts(), (std::vector<std::string>{kStart, kReveal, kStart, kFailed}));
}

// The starting URL and every Location must be http or https. The third case fails before any
// request is sent.
TEST_F(DownloadTaskTest, EveryHopMustBeHttp) {
    server.route("/to-ftp", [&](const vorn::test::Request&) { return redirect("ftp://127.0.0.1/file"); });
    server.route("/to-data", [&](const vorn::test::Request&) { return redirect("data:text/plain,hi"); });
    for (const std::string& url : {server.url("/to-ftp"), server.url("/to-data"), std::string("ftp://127.0.0.1/x")}) {
        auto result = download_url(url, "x.bin");
        ASSERT_FALSE(result.ok()) << url;
        EXPECT_EQ(result.error(), "Downloads require an HTTP(S) URL");
    }
    EXPECT_TRUE(folder.names().empty());
    EXPECT_EQ(toasts(), (std::vector<std::string>{kStart, kFailed, kStart, kFailed, kStart, kFailed}));
}

// A 302 without Location and a 304 are not redirects to follow but failed statuses. Errors quote
// the status code and its reason phrase.
TEST_F(DownloadTaskTest, StatusesOutsideSuccessFailWithTheirPhrase) {
    server.route("/no-location", [](const vorn::test::Request&) { return Response{302, "text/plain", "", {}}; });
    server.route("/not-modified", [](const vorn::test::Request&) { return Response{304, "text/plain", "", {}}; });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/no-location", "Download failed with HTTP status 302 Found"},
        {"/missing", "Download failed with HTTP status 404 Not Found"},
        {"/not-modified", "Download failed with HTTP status 304 Not Modified"},
    };
    for (const auto& [path, expected] : cases) {
        // zh-CN changes the toasts' language while the error text stays English.
        auto result = download(path, "x.bin", "zh-CN");
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_EQ(result.error(), expected);
    }
    EXPECT_TRUE(folder.names().empty());
    const std::string start = "vornToast(\"开始下载中~\");";
    const std::string failed = "vornToast(\"下载失败~\");";
    EXPECT_EQ(toasts(), (std::vector<std::string>{start, failed, start, failed, start, failed}));
}

TEST_F(DownloadTaskTest, BadRedirectTargetsAreReported) {
    // A raw reply puts non-ASCII bytes in Location exactly as sent. /%zz, added next, is a percent
    // escape without hex digits. Both must be refused as targets instead of requested.
    server.route_raw("/non-ascii", [](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
        LoopbackServer::reply_raw_and_close(
            message, "HTTP/1.1 302 Found\r\nLocation: /f\xc3\xa4il\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    server.route("/bad-escape", [](const vorn::test::Request&) { return redirect("/%zz"); });
    for (const char* path : {"/non-ascii", "/bad-escape"}) {
        auto result = download(path, "x.bin");
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with("Invalid download redirect: ")) << result.error();
    }
    EXPECT_EQ(toasts(), (std::vector<std::string>{kStart, kFailed, kStart, kFailed}));
}

// After a hop crosses origins, the Referer is cut to the page's origin plus "/". It stays cut on
// later hops even after coming back to the page's origin.
TEST_F(DownloadTaskTest, RefererIsCutToTheOriginAcrossOriginsAndStaysCut) {
    LoopbackServer other;
    other.route("/bounce", [&](const vorn::test::Request&) { return redirect(server.url("/final")); });
    server.route("/start", [&](const vorn::test::Request&) { return redirect(other.url("/bounce")); });
    server.serve("/final", "done");

    ASSERT_TRUE(download("/start", "chain.bin").ok());
    const auto first = server.requests();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].headers.at("referer"), server.url("/app/page?tab=2"));
    EXPECT_EQ(other.requests().at(0).headers.at("referer"), server.origin() + "/");
    EXPECT_EQ(first[1].headers.at("referer"), server.origin() + "/");  // back on the page's origin, still cut
}

TEST_F(DownloadTaskTest, CookiesAreAskedForEachNamedHost) {
    LoopbackServer other;
    other.serve("/file", "named");
    server.route("/start", [&](const vorn::test::Request&) {
        return redirect("http://localhost:" + std::to_string(other.port()) + "/file");
    });
    cookies.for_url = std::vector<vorn::http::Cookie>{cookie("named", "yes", "localhost")};

    ASSERT_TRUE(download("/start", "n.bin").ok());
    EXPECT_EQ(server.requests().at(0).headers.at("cookie"), "sid=s3cret");
    EXPECT_EQ(other.requests().at(0).headers.at("cookie"), "named=yes");
    EXPECT_EQ(cookies.asked(), std::vector<std::string>{"http://localhost:" + std::to_string(other.port()) + "/file"});
}

// A carriage return and line feed in the agent would start a new header line. The whole agent is
// dropped rather than cleaned.
TEST_F(DownloadTaskTest, UntrustedPageAddressesAndBadUserAgentsAreLeftOut) {
    server.serve("/f", "x");
    page_address = "http://127.0.0.2:1/elsewhere";  // not the origin the web view shows
    user_agent = "Agent\r\nX-Injected: 1";
    ASSERT_TRUE(download("/f", "f.bin").ok());
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.headers.count("referer"), 0u);
    EXPECT_EQ(request.headers.count("x-injected"), 0u);
    EXPECT_EQ(request.headers.count("user-agent"), 0u);  // the client sends none of its own

    // Without a shown address there is nothing to check the page address against, so no Referer is
    // sent even though it matches the server.
    shown_address.reset();  // the web view's address could not be read
    page_address = server.url("/app");
    ASSERT_TRUE(download("/f", "f.bin").ok());
    EXPECT_EQ(server.requests().at(1).headers.count("referer"), 0u);
}

TEST_F(DownloadTaskTest, ADroppedConnectionLeavesNoFile) {
    // Promises 10 MiB, sends 300 KiB and closes.
    server.route_raw("/drop", [](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
        LoopbackServer::reply_raw_and_close(message, "HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n" +
                                                         pattern(300 * 1024, 'd'));
    });
    auto result = download("/drop", "broken.bin");
    ASSERT_FALSE(result.ok());
    // The prefix must be followed by the client's own reason, not by nothing.
    EXPECT_TRUE(result.error().starts_with("Failed to get chunk: ")) << result.error();
    EXPECT_GT(result.error().size(), std::string("Failed to get chunk: ").size());
    EXPECT_TRUE(folder.names().empty());
    EXPECT_EQ(toasts(), std::vector<std::string>{kStart});  // a network failure adds no toast
    // The partial file is removed and nothing is recorded as the last download.
    EXPECT_FALSE(last.get());
}

// Both tasks write under temporary names and then claim the same final name at about the same
// moment.
TEST_F(DownloadTaskTest, TwoDownloadsOfOneNameAtOnceEndInTwoFiles) {
    // Holds both responses until both requests are in, so both tasks reach the file together.
    std::vector<SoupServerMessage*> waiting;
    server.route_raw("/same", [&](SoupServer*, SoupServerMessage* message, const vorn::test::Request& request) {
        const auto body = pattern(2 * 1024 * 1024, request.query == "id=1" ? 'A' : 'B');
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, body.data(),
                                         body.size());
        // Pausing keeps this reply from being sent. The first request returns held, and the second
        // releases both, so the two bodies stream at once.
        soup_server_message_pause(message);
        waiting.push_back(message);
        if (waiting.size() < 2) return;
        for (auto* held : waiting) soup_server_message_unpause(held);
    });
    auto first = start("/same?id=1", "same.bin");
    auto second = start("/same?id=2", "same.bin");
    // run_until spins the main context, where the completion callbacks fill the slots.
    vorn::test::run_until([&] { return *first && *second; });
    ASSERT_TRUE(first->value().ok());
    ASSERT_TRUE(second->value().ok());

    // The two claims do not collide. Which body gets which name is not fixed, so the contents are
    // compared as a set.
    EXPECT_EQ(folder.names(), (std::set<std::string>{"same.bin", "same-1.bin"}));
    EXPECT_EQ((std::set<std::string>{read_file(folder / "same.bin"), read_file(folder / "same-1.bin")}),
              (std::set<std::string>{pattern(2 * 1024 * 1024, 'A'), pattern(2 * 1024 * 1024, 'B')}));
}

TEST_F(DownloadTaskTest, EarlyFailuresShowTheirToasts) {
    server.serve("/f", "x");
    std::string refused_url;
    {
        // The server is destroyed at the end of this block, so its port refuses connections when
        // refused_url is tried.
        LoopbackServer closed;
        refused_url = closed.url("/f");
    }

    auto bad_url = download_url("not a url", "f.bin");
    ASSERT_FALSE(bad_url.ok());
    // A malformed URL fails before any connection is made.
    EXPECT_TRUE(bad_url.error().starts_with("Invalid URL: ")) << bad_url.error();

    auto refused = download_url(refused_url, "f.bin");
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().empty());  // the client's own text, alone

    // A folder whose name holds a byte that is not UTF-8 is refused as an output path before any
    // request is sent.
    context.download_dir = [this]() -> vorn::Result<std::string> { return folder.file("not-utf8-\xff"); };
    auto not_utf8 = download("/f", "f.bin");
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error(), "Invalid output path");

    context.download_dir = []() -> vorn::Result<std::string> {
        return vorn::Err{"Download directory must be an absolute path or ~/path"};
    };
    auto no_folder = download("/f", "f.bin");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error(), "Download directory must be an absolute path or ~/path");

    // Read in call order: the bad URL and the bad path show only the start toast, the refused
    // connection adds the failure toast, and the folder error adds the cannot-save toast.
    EXPECT_EQ(toasts(), (std::vector<std::string>{kStart, kStart, kFailed, kStart, kStart, kCannotSave}));
    EXPECT_TRUE(folder.names().empty());
    // None of the four reached this server: the refused one went to another port, and the rest
    // failed before sending.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTaskTest, AWriteThePoolRefusesFailsTheDownloadAndLeavesNoFile) {
    server.serve("/big", pattern(2 * 1024 * 1024, 'p'), "application/octet-stream");
    const std::string refusal = "Cannot queue the task: too many tasks are waiting";
    // With 0 accepted, the first write is refused. With 1 accepted, one write is queued on a real
    // pool and the next is refused.
    for (int accepted : {0, 1}) {
        SCOPED_TRACE(accepted);
        const size_t earlier = toasts().size();
        // Counts calls to spawn. The counter is shared so the test can still read it after the
        // lambda is copied into the context.
        auto queued = std::make_shared<int>(0);
        context.spawn = [queued, accepted, refusal,
                         pool = pool_of(vorn::test::test_app())](std::function<void()> task) -> vorn::Status {
            // Post-increment: with accepted = 1, the first call (0 < 1) is queued and the second
            // (1 < 1 is false) is refused.
            if ((*queued)++ < accepted) return pool(std::move(task));
            return vorn::Err{refusal};
        };
        auto result = download("/big", "big.bin");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), "Failed to write chunk: " + refusal);
        EXPECT_EQ(*queued, accepted + 1);  // nothing written after the refusal
        const auto shown = toasts();
        // The window keeps toasts across iterations, so only those added in this iteration are
        // compared.
        EXPECT_EQ(std::vector<std::string>(shown.begin() + static_cast<long>(earlier), shown.end()),
                  (std::vector<std::string>{kStart, kCannotSave}));
        EXPECT_TRUE(folder.names().empty());
        EXPECT_FALSE(last.get());
    }
}

TEST_F(DownloadTaskTest, BodiesCutShortFailAndLeaveNoFile) {
    // Each server promises more than it sends and then closes the connection politely.
    const std::string part = pattern(100 * 1024, 'c');
    // Three framings that each promise 1 MiB and carry 100 KiB. In the chunked case, the second
    // chunk declares 1 MiB and is cut off.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/http10", "HTTP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n" + part},
        {"/http11", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n" + part},
        {"/chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + hex(part.size()) +
                         "\r\n" + part + "\r\n" + hex(1048576) + "\r\n" + part},
    };
    for (const auto& [path, bytes] : cases) {
        server.route_raw(path, [bytes](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
            LoopbackServer::reply_raw_and_close(message, bytes);
        });
    }
    for (const auto& [path, bytes] : cases) {
        SCOPED_TRACE(path);
        auto result = download(path, "cut.bin");
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with("Failed to get chunk: ")) << result.error();
    }
    EXPECT_TRUE(folder.names().empty());
    EXPECT_EQ(toasts(), (std::vector<std::string>{kStart, kStart, kStart}));  // neither success nor failure toast
    EXPECT_FALSE(last.get());
}

TEST_F(DownloadTaskTest, ABodyThatEndsWithItsConnectionIsWhole) {
    // Without a declared length the end of the connection is the end of the body.
    server.route_raw("/until-close", [](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
        // HTTP/1.0 without Content-Length reads until close, so the close here ends a whole body,
        // not a cut one.
        LoopbackServer::reply_raw_and_close(message, "HTTP/1.0 200 OK\r\n\r\n" + pattern(70 * 1024, 'e'));
    });
    ASSERT_TRUE(download("/until-close", "whole.bin").ok());
    EXPECT_EQ(read_file(folder / "whole.bin"), pattern(70 * 1024, 'e'));
}

TEST_F(DownloadTaskTest, TheServersFileNameWinsOverThePagesGuess) {
    auto named = [&](const std::string& path, const std::string& disposition) {
        server.route(path, [disposition](const vorn::test::Request&) {
            Response response{200, "application/pdf", "%PDF", {}};
            if (!disposition.empty()) response.headers.emplace_back("Content-Disposition", disposition);
            return response;
        });
    };
    // Each route answers with or without a Content-Disposition header. The page always guesses
    // image-guess.png, so any other saved name came from the server.
    named("/download/1", "attachment; filename=\"real-name.pdf\"");
    // filename* takes precedence over filename and is percent-decoded as UTF-8.
    named("/download/2", "attachment; filename=\"plain.txt\"; filename*=UTF-8''na%C3%AFve%20file.txt");
    named("/download/3", "attachment; filename=\"../../etc/passwd\"");
    // inline names no file, so the page's guess is used.
    named("/download/4", "inline");
    // A name of spaces alone is no name. The guess is used, and since case 4 took it, this gets
    // -1.
    named("/download/5", "attachment; filename=\"   \"");
    // The name comes from the final response after the redirect. real-name.pdf exists from case 1,
    // hence -1.
    server.route("/download/6", [](const vorn::test::Request&) { return redirect("/download/1"); });
    named("/download/7", "attachment; filename=\"" + std::string(300, 'a') + ".pdf\"");
    // Falls back to the guess, now numbered -2 after cases 4 and 5.
    named("/download/8", "attachment; filename*=UTF-8''%ED%A0%80.pdf");  // a lone surrogate: not UTF-8

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/download/1", "real-name.pdf"},
        {"/download/2", "naïve file.txt"},
        {"/download/3", "passwd"},
        {"/download/4", "image-guess.png"},
        {"/download/5", "image-guess-1.png"},
        {"/download/6", "real-name-1.pdf"},
        // Cut as a file system takes it, with room for a free name's suffix, keeping the extension.
        {"/download/7", std::string(235, 'a') + ".pdf"},
        {"/download/8", "image-guess-2.png"},
    };
    for (const auto& [path, saved] : cases) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(download(path, "image-guess.png").ok());
        EXPECT_EQ(last.get(), folder / saved);
        EXPECT_EQ(read_file(folder / saved), "%PDF");
    }
}

TEST_F(DownloadTaskTest, StalledDownloadsHoldBackNoOtherFromTheirHost) {
    constexpr size_t kStalled = 40;
    // The stalled route sends the head and 1 KiB of a promised 1 MiB, then holds the connection
    // open.
    server.route_stalled("/stalled", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + pattern(1024, 's'));
    server.serve("/normal", "on time", "text/csv");
    std::vector<std::shared_ptr<std::optional<vorn::Status>>> stalled;
    for (size_t i = 0; i < kStalled; ++i) stalled.push_back(start("/stalled", "stalled.bin"));
    auto requests_of = [&](const std::string& path) {
        size_t count = 0;
        for (const auto& request : server.requests()) count += request.path == path;
        return count;
    };
    // Waits until the server has all forty requests, so every stalled download is mid-body before
    // the normal one starts.
    vorn::test::run_until([&] { return requests_of("/stalled") == kStalled; });

    auto normal = start("/normal", "normal.csv");
    vorn::test::run_until([&] { return normal->has_value(); });
    ASSERT_TRUE(normal->value().ok()) << normal->value().error();
    EXPECT_EQ(read_file(folder / "normal.csv"), "on time");
    // None of the forty has ended, yet the normal download from the same host finished.
    for (const auto& outcome : stalled) EXPECT_FALSE(outcome->has_value());

    // The server hangs up: every stalled download fails and leaves nothing.
    server.close_stalled();
    vorn::test::run_until([&] {
        return std::all_of(stalled.begin(), stalled.end(), [](const auto& outcome) { return outcome->has_value(); });
    });
    for (const auto& outcome : stalled) {
        ASSERT_FALSE(outcome->value().ok());
        EXPECT_TRUE(outcome->value().error().starts_with("Failed to get chunk: ")) << outcome->value().error();
    }
    EXPECT_EQ(folder.names(), std::set<std::string>{"normal.csv"});
}

TEST_F(DownloadTaskTest, ATransferThatReceivesNothingForTheIdleLimitFails) {
    context.idle_limit = std::chrono::milliseconds(300);
    // /mid-body goes quiet halfway through its body. /no-answer sends nothing, not even a status
    // line.
    server.route_stalled("/mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(50000, 'm'));
    server.route_stalled("/no-answer", "");
    // Bytes keep coming, each well within the limit, for longer than the limit in all.
    server.route_raw("/trickle", [](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
        // Eight bytes arrive 100 ms apart, 800 ms in all. Each gap is within the 300 ms limit, but
        // the total is well past it.
        GIOStream* stream = soup_server_message_steal_connection(message);
        std::thread([stream] {
            auto* out = g_io_stream_get_output_stream(stream);
            // 38 is the byte length of this status line, header and blank line.
            g_output_stream_write_all(out, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n", 38, nullptr, nullptr,
                                      nullptr);
            for (int i = 0; i < 8; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                g_output_stream_write_all(out, "t", 1, nullptr, nullptr, nullptr);
            }
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
        }).detach();
    });

    auto mid_body = download("/mid-body", "mid.bin");
    ASSERT_FALSE(mid_body.ok());
    // Silence inside the body is reported as a chunk failure. Silence before the headers carries
    // the bare message.
    EXPECT_EQ(mid_body.error(), "Failed to get chunk: the server sent nothing for 300 ms");
    auto no_answer = download("/no-answer", "none.bin");
    ASSERT_FALSE(no_answer.ok());
    EXPECT_EQ(no_answer.error(), "the server sent nothing for 300 ms");
    EXPECT_TRUE(folder.names().empty());  // the partial file is gone
    // The mid-body failure adds only the start toast, like other body failures. The missing answer
    // adds the failure toast.
    EXPECT_EQ(toasts(), (std::vector<std::string>{kStart, kStart, kFailed}));

    // The limit measures gaps between bytes, not the transfer's length, so the trickle succeeds.
    ASSERT_TRUE(download("/trickle", "slow.bin").ok());
    EXPECT_EQ(read_file(folder / "slow.bin"), "tttttttt");
}

TEST_F(DownloadTaskTest, TheFinalNameAppearsOnlyOnceTheBodyIsWhole) {
    // The server sends half the body, then waits until the test has looked at the folder.
    std::promise<void> go_on;
    // Written by the server's writer thread and joined once the download is done.
    std::thread rest;
    serve_in_two_parts("/two-parts", go_on.get_future().share(), rest);
    auto outcome = start("/two-parts", "grow.bin");
    // Finds the temporary file once the first four bytes have reached the disk.
    auto partial = [&]() -> std::optional<std::string> {
        for (const auto& name : folder.names())
            if (std::filesystem::file_size(folder / name) == 4) return name;
        return std::nullopt;
    };
    vorn::test::run_until([&] { return partial().has_value(); });
    const auto during = folder.names();
    go_on.set_value();
    vorn::test::run_until([&] { return outcome->has_value(); });
    ASSERT_TRUE(outcome->value().ok());
    // The writer thread has closed the stream by now, so joining does not block the test.
    rest.join();

    ASSERT_EQ(during.size(), 1u);
    const auto temporary = *during.begin();
    // The temporary name starts with the final name and ends in ".vorn.part". The middle is not
    // checked.
    EXPECT_TRUE(temporary.starts_with("grow.bin.") && temporary.ends_with(".vorn.part")) << temporary;
    // The start-up sweep recognises the temporary name as a partial file.
    EXPECT_TRUE(is_partial_file_name(temporary));
    EXPECT_EQ(folder.names(), std::set<std::string>{"grow.bin"});
    EXPECT_EQ(read_file(folder / "grow.bin"), "fourmore");
}

TEST_F(DownloadTaskTest, AFileThatAppearsUnderTheNameMeanwhileIsKept) {
    std::promise<void> go_on;
    std::thread rest;
    serve_in_two_parts("/late", go_on.get_future().share(), rest);
    auto outcome = start("/late", "late.bin");
    // The only name in the folder at this point is the temporary file.
    vorn::test::run_until([&] { return folder.names().size() == 1; });
    // Another writer takes the intended name while the body is still in transit.
    vorn::test::write_file(folder / "late.bin", "another program's");
    go_on.set_value();
    vorn::test::run_until([&] { return outcome->has_value(); });
    ASSERT_TRUE(outcome->value().ok());
    rest.join();
    // The finished download does not overwrite that file. It takes the next free name.
    EXPECT_EQ(read_file(folder / "late.bin"), "another program's");
    EXPECT_EQ(read_file(folder / "late-1.bin"), "fourmore");
    EXPECT_EQ(last.get(), folder / "late-1.bin");
}

namespace {

// Grows the text until it holds at least `rows` characters, so the argument bounds bytes, not
// rows. For example, csv(20) is the 15-byte header plus "0,row 0,42\n", 26 bytes in all.
std::string csv(size_t rows) {
    std::string text = "id,name,amount\n";
    for (size_t i = 0; text.size() < rows; ++i) text += std::to_string(i) + ",row " + std::to_string(i) + ",42\n";
    return text;
}
}

TEST_F(DownloadTaskTest, CompressedBodiesAreSavedDecoded) {
    const auto text = csv(100000);
    const auto compressed = gzip(text);
    // Checks that the repetitive text really compresses to under half its size, so an undecoded
    // body could not pass as the text.
    ASSERT_LT(compressed.size(), text.size() / 2);
    server.route("/export.csv", [&](const vorn::test::Request&) {
        Response response{200, "text/csv", compressed, {}};
        response.headers.emplace_back("Content-Encoding", "gzip");
        return response;
    });
    server.route_raw("/chunked.csv", [&](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
        // Chunked framing around one gzip body, ending in the zero chunk.
        LoopbackServer::reply_raw_and_close(message,
                                            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                            "Transfer-Encoding: chunked\r\n\r\n" +
                                                hex(compressed.size()) + "\r\n" + compressed + "\r\n0\r\n\r\n");
    });
    ASSERT_TRUE(download("/export.csv", "export.csv").ok());
    EXPECT_EQ(read_file(folder / "export.csv"), text);
    ASSERT_TRUE(download("/chunked.csv", "chunked.csv").ok());
    EXPECT_EQ(read_file(folder / "chunked.csv"), text);
}

TEST_F(DownloadTaskTest, BodiesCutBetweenChunksOrInsideACompressedStreamFail) {
    const std::string half = pattern(50000, 'h');
    const auto compressed = gzip(csv(100000));
    // Four bodies cut short. The first stops after a chunk with no closing chunk. The second has
    // garbage where a chunk's line end belongs. The third is half a gzip stream ended by close.
    // The fourth is correctly chunked but drops gzip's 8-byte trailer of checksum and length.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/between-chunks",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(half.size()) + "\r\n" + half + "\r\n"},
        {"/bad-framing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(half.size()) + "\r\n" + half +
                             "garbage\r\n0\r\n\r\n"},
        {"/gzip-until-close", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                                  compressed.substr(0, compressed.size() / 2)},
        {"/gzip-chunked", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              hex(compressed.size() - 8) + "\r\n" + compressed.substr(0, compressed.size() - 8) +
                              "\r\n0\r\n\r\n"},
    };
    for (const auto& [path, bytes] : cases) {
        server.route_raw(path, [bytes](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
            LoopbackServer::reply_raw_and_close(message, bytes);
        });
    }
    for (const auto& [path, bytes] : cases) {
        SCOPED_TRACE(path);
        auto result = download(path, "cut.csv");
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().starts_with("Failed to get chunk: ")) << result.error();
    }
    // A framing or decoding failure leaves no file, and as a body failure it adds no toast after
    // kStart.
    EXPECT_TRUE(folder.names().empty());
    EXPECT_EQ(toasts(), (std::vector<std::string>{kStart, kStart, kStart, kStart}));
    EXPECT_FALSE(last.get());
}

TEST_F(DownloadTaskTest, AChunkedBodyEndsWithItsLastChunkOnAConnectionKeptOpen) {
    // The server keeps the connection for more requests: the body's end is its closing chunk.
    server.route_raw("/kept-open", [](SoupServer*, SoupServerMessage* message, const vorn::test::Request& request) {
        // Uses the library's own chunked reply, so the connection stays open after the body.
        soup_server_message_set_status(message, 200, nullptr);
        soup_message_headers_set_encoding(soup_server_message_get_response_headers(message), SOUP_ENCODING_CHUNKED);
        auto* body = soup_server_message_get_response_body(message);
        for (char seed : {'x', 'y', 'z'}) {
            // Shifts the seeds by the query's length, so the second request's bytes differ. The
            // empty query keeps 'x', 'y' and 'z'; "again" shifts each by 5.
            const auto part = pattern(70000, static_cast<char>(seed + request.query.size()));
            soup_message_body_append(body, SOUP_MEMORY_COPY, part.data(), part.size());
        }
        // Completing the body sends the closing chunk. The client must end the file there instead
        // of waiting for a close.
        soup_message_body_complete(body);
    });
    // The second download can reuse the open connection, which a client still reading the first
    // body would break.
    for (const std::string query : {"", "again"}) {
        SCOPED_TRACE(query);
        auto result = download("/kept-open" + (query.empty() ? "" : "?" + query), "kept.bin");
        ASSERT_TRUE(result.ok()) << result.error();
        const auto seed = [&](char c) { return static_cast<char>(c + query.size()); };
        const auto expected = pattern(70000, seed('x')) + pattern(70000, seed('y')) + pattern(70000, seed('z'));
        EXPECT_TRUE(read_file(last.get().value()) == expected);  // the bytes are too many to print
    }
}

// With the download folder at the home folder, no server and no page may name a hidden file, a
// name with control characters, or one the start-up sweep would take for a partial file.
TEST_F(DownloadTaskTest, EveryNameIsCleanedByOneRuleAndSavedFilesSurviveTheNextStart) {
    struct Case {
        std::string disposition;  // empty: the page's name decides
        std::string page_name;
        std::string saved;
    };
    // Leading dots are dropped. Line breaks, other control characters and NUL become underscores.
    // A name ending like a partial file has the dot before vorn turned into an underscore.
    // Trailing dots and spaces are stripped. A 304-byte name keeps 239 bytes, extension included.
    const std::vector<Case> cases = {
        {"attachment; filename=\".bash_profile\"", "page.bin", "bash_profile"},
        {"attachment; filename=\".xsessionrc\"", "page.bin", "xsessionrc"},
        {"attachment; filename*=UTF-8''line%0Abreak.txt", "page.bin", "line_break.txt"},
        {"attachment; filename=\"ctl\x01x.txt\"", "page.bin", "ctl_x.txt"},
        {"attachment; filename=\"report.AbCdEf.vorn.part\"", "page.bin", "report.AbCdEf_vorn.part"},
        {"attachment; filename=\"notes.txt. . \"", "page.bin", "notes.txt"},
        {"", ".profile", "profile"},
        {"", "tab\tand\nline.txt", "tab_and_line.txt"},
        {"", "mine.AbCdEf.vorn.part", "mine.AbCdEf_vorn.part"},
        {"", std::string("nul\0.txt", 8), "nul_.txt"},
        {"", std::string(300, 'n') + ".pdf", std::string(235, 'n') + ".pdf"},
    };
    // The folder resolves to the home folder, as it does without a download folder of the user's.
    const UserFolders at_home{[this]() -> vorn::Result<std::string> { return folder.path(); },
                              [this]() -> vorn::Result<std::string> { return folder.path() + "/"; }};
    // get_download_dir with an empty configured folder resolves through at_home. Both of its
    // answers are the temporary folder, one with a trailing slash.
    context.download_dir = [&] { return get_download_dir(std::string(""), at_home); };
    // Every partial file is recorded, as the program does; the journal lives elsewhere.
    const TempFolder data;
    // The journal sits in a separate temporary folder, so its file never appears in
    // folder.names().
    auto journal = std::make_shared<PartialJournal>(data.file("downloads.journal"));
    // Running downloads record each temporary file in the journal and clear the record when the
    // file is renamed or removed.
    context.running = std::make_shared<RunningDownloads>(journal);
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto path = "/named/" + std::to_string(i);
        server.route(path, [disposition = cases[i].disposition](const vorn::test::Request&) {
            Response response{200, "application/octet-stream", "saved", {}};
            if (!disposition.empty()) response.headers.emplace_back("Content-Disposition", disposition);
            return response;
        });
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].saved);
        auto result = download("/named/" + std::to_string(i), cases[i].page_name);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(last.get(), folder / cases[i].saved);
    }
    std::set<std::string> saved;
    for (const auto& c : cases) saved.insert(c.saved);
    EXPECT_EQ(folder.names(), saved);
    // Every record was cleared with its file: the next start's sweep has nothing to remove.
    auto swept = journal->sweep();
    // A sweep removes files still recorded. Zero removed and an empty journal show every record
    // was cleared.
    ASSERT_TRUE(swept.ok()) << swept.error();
    EXPECT_EQ(swept->removed, 0);
    EXPECT_EQ(read_file(journal->path()), "");
    EXPECT_EQ(folder.names(), saved);
    // The sweep left every saved file and its contents alone.
    for (const auto& name : saved) EXPECT_EQ(read_file(folder / name), "saved");
}

// Each response below is not the file as a whole: it fails and leaves nothing. The others are
// saved decoded, every member and every listed coding.
TEST_F(DownloadTaskTest, OnlyAWholeFileIsSaved) {
    const auto text = csv(20000);
    const auto half = text.substr(0, text.size() / 2);
    const auto rest = text.substr(text.size() / 2);
    // Wraps a body with the given coding header lines, an exact Content-Length and a close.
    auto coded = [](const std::string& codings, const std::string& body) {
        return "HTTP/1.1 200 OK\r\n" + codings + "Content-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    };
    // Cases that must fail. Two Content-Length headers disagree, or the library refuses a comma
    // list itself. 206, 204 and 205 succeed without delivering the whole file. Codings the client
    // cannot decode fail. Bytes after the end of a gzip stream fail.
    const std::vector<std::tuple<std::string, std::string, std::string>> failing = {
        {"/lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
             std::string(2000, 'l'),
         "Download failed: the server sent conflicting Content-Length headers"},
        {"/lengths-in-one",
         "HTTP/1.1 200 OK\r\nContent-Length: 2000, 1000\r\nConnection: close\r\n\r\n" + std::string(2000, 'l'),
         "Unrecognized HTTP response encoding"},  // the HTTP library refuses this form itself
        {"/partial",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nContent-Length: 10\r\n\r\n0123456789",
         "Download failed with HTTP status 206 Partial Content"},
        {"/no-content", "HTTP/1.1 204 No Content\r\n\r\n", "Download failed with HTTP status 204 No Content"},
        {"/reset", "HTTP/1.1 205 Reset Content\r\nContent-Length: 0\r\n\r\n",
         "Download failed with HTTP status 205 Reset Content"},
        {"/mixed-codings", coded("Content-Encoding: gzip, br\r\n", gzip(text)),
         "Download failed: unsupported content encoding br"},
        // Codings never asked for, alone: saved as served, they would be files that nothing opens.
        {"/brotli", coded("Content-Encoding: br\r\n", text), "Download failed: unsupported content encoding br"},
        {"/unknown", coded("Content-Encoding: x-foo\r\n", text), "Download failed: unsupported content encoding x-foo"},
        {"/unknown-after-identity", coded("Content-Encoding: identity\r\nContent-Encoding: zstd\r\n", text),
         "Download failed: unsupported content encoding zstd"},
        {"/after-the-stream", coded("Content-Encoding: gzip\r\n", gzip(text) + "trailing bytes"),
         "Failed to get chunk: the compressed body is damaged: data follows its end"},
    };
    // Cases that must be saved. Two gzip members in a row decode as one text. Repeated gzip,
    // whether on one header line or two, decodes twice. deflate is accepted in both raw and zlib
    // form. Codings are listed in the order they were applied, so the last is undone first: here
    // gzip, then deflate.
    const std::vector<std::pair<std::string, std::string>> saved = {
        {"/two-members", coded("Content-Encoding: gzip\r\n", gzip(half) + gzip(rest))},
        {"/gzip-gzip", coded("Content-Encoding: gzip, gzip\r\n", gzip(gzip(text)))},
        {"/two-lines", coded("Content-Encoding: gzip\r\nContent-Encoding: x-gzip\r\n", gzip(gzip(text)))},
        {"/raw-deflate", coded("Content-Encoding: deflate\r\n", compress(text, G_ZLIB_COMPRESSOR_FORMAT_RAW))},
        {"/zlib-deflate", coded("Content-Encoding: deflate\r\n", compress(text, G_ZLIB_COMPRESSOR_FORMAT_ZLIB))},
        {"/deflate-then-gzip",
         coded("Content-Encoding: deflate, identity, gzip\r\n", gzip(compress(text, G_ZLIB_COMPRESSOR_FORMAT_ZLIB)))},
    };
    auto route = [&](const std::string& path, const std::string& bytes) {
        server.route_raw(path, [bytes](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
            LoopbackServer::reply_raw_and_close(message, bytes);
        });
    };
    for (const auto& [path, bytes, error] : failing) route(path, bytes);
    for (const auto& [path, bytes] : saved) route(path, bytes);

    std::vector<std::string> expected_toasts;
    for (const auto& [path, bytes, error] : failing) {
        SCOPED_TRACE(path);
        auto result = download(path, "whole.csv");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), error);
        expected_toasts.push_back(kStart);
        // Failures met while reading the body add no toast. All others add the failure toast.
        if (!error.starts_with("Failed to get chunk")) expected_toasts.push_back(kFailed);
    }
    EXPECT_TRUE(folder.names().empty());
    EXPECT_EQ(toasts(), expected_toasts);
    for (const auto& [path, bytes] : saved) {
        SCOPED_TRACE(path);
        auto result = download(path, "whole.csv");
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_TRUE(read_file(last.get().value()) == text);  // too long to print
    }
}

// Beyond the connections one host may have, a download waits in the session's queue; its idle
// clock starts only when its request goes out.
TEST_F(DownloadTaskTest, AQueuedDownloadsClockStartsWhenItsRequestGoesOut) {
    // Long enough that a loaded machine's server still answers within it.
    context.idle_limit = std::chrono::seconds(2);
    // As many busy downloads as one host may have connections, so the next requests to that host
    // have to queue.
    constexpr int kBusy = vorn::http::kMaxConnectionsPerHost;
    // Each busy download trickles a byte every 500 ms for three times the limit: never idle itself.
    server.route_raw("/busy", [](SoupServer*, SoupServerMessage* message, const vorn::test::Request&) {
        GIOStream* stream = soup_server_message_steal_connection(message);
        std::thread([stream] {
            auto* out = g_io_stream_get_output_stream(stream);
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n";
            g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
            for (int i = 0; i < 12; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                g_output_stream_write_all(out, "b", 1, nullptr, nullptr, nullptr);
            }
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
        }).detach();
    });
    server.serve("/queued", "waited its turn", "text/plain");
    std::vector<std::shared_ptr<std::optional<vorn::Status>>> busy;
    for (int i = 0; i < kBusy; ++i) busy.push_back(start("/busy", "busy.bin"));
    // Returns the first busy download that has finished, so a failure before the queued ones start
    // is reported with its reason.
    auto first_ended = [&]() -> const std::optional<vorn::Status>* {
        for (const auto& outcome : busy)
            if (outcome->has_value()) return outcome.get();
        return nullptr;
    };
    // Waits until every busy request reached the server, so each busy download holds a connection.
    ASSERT_TRUE(
        vorn::test::run_until([&] { return server.requests().size() >= static_cast<size_t>(kBusy) || first_ended(); },
                              std::chrono::seconds(60)))
        << server.requests().size() << " requests";
    if (auto* ended = first_ended(); ended && !ended->value().ok())
        FAIL() << "a busy download failed: " << ended->value().error();
    std::vector<std::shared_ptr<std::optional<vorn::Status>>> queued;
    // These wait in the session's queue while the busy ones run for about 6 s, longer than the 2 s
    // limit. They succeed only if their clock starts when their request is sent.
    for (int i = 0; i < 3; ++i) queued.push_back(start("/queued", "queued.txt"));

    auto all_done = [](const auto& outcomes) {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& outcome) { return outcome->has_value(); });
    };
    ASSERT_TRUE(vorn::test::run_until([&] { return all_done(busy) && all_done(queued); }, std::chrono::seconds(60)))
        << server.requests().size() << " requests";
    for (const auto& outcome : busy) ASSERT_TRUE(outcome->value().ok()) << outcome->value().error();
    for (const auto& outcome : queued) ASSERT_TRUE(outcome->value().ok()) << outcome->value().error();
    // The three queued downloads share one name, so the third is saved as -2.
    EXPECT_EQ(read_file(folder / "queued-2.txt"), "waited its turn");
}

// The session's own I/O timeout (libsoup's default is 60 s) outlasts the transfers' idle limit,
// so that limit is the one that ends a silence, before the headers and between chunks alike; the
// limit's own test above shows both end with its message.
TEST(HttpClient, ItsOwnTimeoutOutlastsTheIdleLimit) {
    // The program's shared HTTP client, whose I/O timeout is compared with the idle limit
    // downloads use.
    auto client = vorn::http::shared_client();
    ASSERT_TRUE(client.ok()) << client.error();
    // io_timeout is in seconds and is wrapped so it compares with kIdleLimit's duration.
    EXPECT_GT(std::chrono::seconds(client->io_timeout()), kIdleLimit);
}
