// The built program with a dialog open that the page keeps asking for (a print flood, an alert
// loop): there is one dialog per window, Ctrl+Q pressed in it ends the program, and so does
// SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// The program's visible top-level windows other than `main`.
std::vector<std::string> dialogs_of(Program& program, const std::string& main) {
    std::vector<std::string> found;
    for (const auto& id :
         command_output_lines("xdotool search --onlyvisible --pid " + std::to_string(program.pid()) + " 2>/dev/null"))
        if (id != main) found.push_back(id);
    return found;
}

std::string start_and_find_main(Program& program, const std::string& title) {
    EXPECT_TRUE(window_visible(title, 20s)) << program.stderr_text();
    auto ids = visible_windows(title);
    return ids.empty() ? "" : ids.front();
}

// Presses Ctrl+Q in the dialog, as a person would, until the program ends.
std::optional<int> quit_from(Program& program, const std::string& dialog) {
    std::optional<int> status;
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
        std::system(("xdotool windowactivate --sync " + dialog + " >/dev/null 2>&1").c_str());
        std::system("xdotool keydown ctrl sleep 0.1 key q sleep 0.1 keyup ctrl");
        status = program.wait_exit(5s);
    }
    return status;
}

const char* kPrintFlood =
    "<!doctype html><title>print flood</title><body><p>page</p>"
    "<script>for (let i = 0; i < 10; i++) { const f = document.createElement('iframe');"
    " f.srcdoc = '<script>for (let j = 0; j < 50; j++) print();<' + '/script>'; document.body.appendChild(f); }"
    " addEventListener('load', () => { for (let i = 0; i < 500; i++) print(); fetch('/printed'); });</script></body>";

TEST(DialogQuit, APrintFloodShowsOneDialogAndControlQInItQuits) {
    LoopbackServer server;
    server.serve("/", kPrintFlood);
    server.serve("/printed", "ok");
    TempFolder home;
    Program program(std::getenv("VORN_TEST_APP"),
                    test_app_args(home, app_config_for(server.url("/"), R"({"title": "Print Flood"})")), home.path());
    std::string main = start_and_find_main(program, "Print Flood");
    ASSERT_FALSE(main.empty());
    // Every print() returned: the page went on past its 500 calls while the dialog is up.
    ASSERT_TRUE(wait_for(
        [&] {
            for (const auto& request : server.requests())
                if (request.path == "/printed") return true;
            return false;
        },
        20s))
        << program.stderr_text();
    std::vector<std::string> dialogs;
    ASSERT_TRUE(wait_for([&] { return !(dialogs = dialogs_of(program, main)).empty(); }, 10s));
    EXPECT_EQ(dialogs.size(), 1u);
    auto status = quit_from(program, dialogs.front());
    ASSERT_TRUE(status.has_value()) << program.stderr_text();
    EXPECT_EQ(*status, 0);
}

TEST(DialogQuit, AnAlertLoopStillLetsControlQQuit) {
    LoopbackServer server;
    server.serve("/",
                 "<!doctype html><title>alert loop</title><script>"
                 "addEventListener('load', () => { for (let i = 0; ; i++) alert('again ' + i); });</script>");
    TempFolder home;
    Program program(std::getenv("VORN_TEST_APP"),
                    test_app_args(home, app_config_for(server.url("/"), R"({"title": "Alert Loop"})")), home.path());
    std::string main = start_and_find_main(program, "Alert Loop");
    ASSERT_FALSE(main.empty());
    std::vector<std::string> dialogs;
    ASSERT_TRUE(wait_for([&] { return !(dialogs = dialogs_of(program, main)).empty(); }, 20s)) << program.stderr_text();
    auto status = quit_from(program, dialogs.front());
    ASSERT_TRUE(status.has_value()) << program.stderr_text();
    EXPECT_EQ(*status, 0);
}

// The print dialog and the sign-in dialog: neither runs a loop of its own that holds the signal.
TEST(DialogQuit, SigtermEndsTheProgramWhileADialogIsOpen) {
    LoopbackServer server;
    server.serve("/print",
                 "<!doctype html><title>dialog open</title><script>addEventListener('load', () => print());</script>");
    server.route("/signin", [](const Request&) {
        Response denied;
        denied.status = 401;
        denied.content_type = "text/html";
        denied.body = "<!doctype html><title>dialog open</title>";
        denied.headers = {{"WWW-Authenticate", "Basic realm=\"Staff\""}};
        return denied;
    });
    const struct {
        const char* path;
        const char* config;
    } cases[] = {{"/print", "{}"}, {"/signin", R"({"basic_auth": true})"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempFolder home;
        Program program(std::getenv("VORN_TEST_APP"),
                        test_app_args(home, app_config_for(server.url(c.path), R"({"title": "Dialog Open"})", c.config)),
                        home.path());
        // A visible window of the program with another title than the main window's is the dialog.
        ASSERT_TRUE(wait_for(
            [&] {
                for (const auto& id : dialogs_of(program, ""))
                    if (command_output_lines("xdotool getwindowname " + id + " 2>/dev/null") !=
                        std::vector<std::string>{"Dialog Open"})
                        return true;
                return false;
            },
            20s))
            << program.stderr_text();
        ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
        auto status = program.wait_exit(20s);
        ASSERT_TRUE(status.has_value()) << program.stderr_text();
        EXPECT_EQ(*status, 0);
    }
}

}
}
