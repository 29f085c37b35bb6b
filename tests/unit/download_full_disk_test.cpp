// A full disk, in a child process whose file size limit stands in for the disk's end. The child
// is forked before any thread or HTTP client exists, and learns the server's address by pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/download/download_task.h"
#include "download_test_support.h"
#include "loopback_server.h"
#include "test_app.h"

using namespace vorn::download;
using vorn::test::FakeCookieSource;
using vorn::test::LoopbackServer;
using vorn::test::RecordingWindow;
using vorn::test::TempFolder;

namespace {
constexpr rlim_t kFileLimit = 256 * 1024;

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

void write_all(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Runs in the child: downloads the address read from `in` into `folder` and writes the error
// text and then each toast, one per line, to `out`.
[[noreturn]] void child(int in, int out, const std::string& folder) {
    const std::string url = read_all(in);
    rlimit limit{kFileLimit, kFileLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing

    RecordingWindow window;
    FakeCookieSource cookies;
    LastDownload last;
    DownloadContext context{window,
                            cookies,
                            [] { return std::optional<std::string>(); },
                            [&]() -> vorn::Result<std::string> { return folder; },
                            pool_of(vorn::test::test_app()),
                            &last};
    auto result = download_file(DownloadFileArgs{url, "big.bin", "en", std::nullopt, std::nullopt}, context);
    std::string report = result.ok() ? "ok" : result.error();
    for (const auto& script : window.scripts()) report += "\n" + script;
    write_all(out, report);
    _exit(last.get() ? 1 : 0);
}
}

TEST(DownloadFullDisk, AFailedWriteReportsAndRemovesThePartialFile) {
    TempFolder folder;
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(to_child[1]);
        close(from_child[0]);
        child(to_child[0], from_child[1], folder.path());
    }
    close(to_child[0]);
    close(from_child[1]);

    LoopbackServer server;
    server.serve("/big", std::string(4 * kFileLimit, 'z'), "application/octet-stream");
    write_all(to_child[1], server.url("/big"));
    close(to_child[1]);
    const std::string report = read_all(from_child[0]);
    close(from_child[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed download became the last download";

    EXPECT_EQ(report,
              "Failed to write chunk: File too large\n"
              "vornToast(\"Start downloading~\");\n"
              "vornToast(\"Cannot save to the download directory~\");");
    EXPECT_TRUE(folder.names().empty());
}
