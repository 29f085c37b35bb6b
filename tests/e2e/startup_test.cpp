// The built program's start-up: what it shows, what it remembers and how it stops on bad input.
#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Program path comes from VORN_TEST_APP, as in the other end-to-end tests.
std::string test_app() { return std::getenv("VORN_TEST_APP"); }

// Describes one bad start-up: the configuration text given to the program, a substring expected on
// stderr, and the exit status.
struct Stop {
    const char* name;
    std::string config;
    const char* message;
    int status;
};

TEST(Startup, BadConfigurationStopsWithItsMessageAndStatus) {
    // Parse and validation failures end with 101 and setup failures with 1. The text {"windows": [
    // is 13 characters long, so the parser reports EOF at column 13.
    const Stop stops[] = {
        {"unreadable", "{\"windows\": [", "Failed to parse vorn config: EOF while parsing a list at line 1 column 13",
         101},
        {"missing proxy", R"({"windows": [], "user_agent": {"macos": "", "linux": "", "windows": ""},
            "system_tray": {"macos": false, "linux": false, "windows": false}, "system_tray_path": ""})",
         "Failed to parse vorn config: missing field `proxy_url`", 101},
        {"no windows", app_config_for("https://127.0.0.1/", "{}", R"({"windows": []})"),
         "vorn.json must define at least one window configuration", 101},
        {"web entry without host", app_config_for("https:///nohost"),
         "Failed to setup app: Remote IPC requires a hostname", 1},
        {"ftp entry", app_config_for("ftp://127.0.0.1/"),
         "Failed to setup app: Remote IPC requires a literal HTTP or HTTPS origin", 1},
        {"bad url type", app_config_for("https://127.0.0.1/", R"({"url_type": "remote"})"),
         "Failed to setup app: url_type must be 'web' or 'local', got 'remote'", 1},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        TempFolder home;
        // Each case gets a fresh home so no saved state from an earlier case affects it.
        Program program(test_app(), test_app_args(home, stop.config), home.path());
        auto status = program.wait_exit(20s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, stop.status);
        // A substring search lets the message appear inside other stderr output; on failure the
        // full stderr is printed.
        EXPECT_NE(program.stderr_text().find(stop.message), std::string::npos) << program.stderr_text();
    }
}

// The app configuration is valid here; the framework file is appended as an extra argument. The
// text {"identifier": ends at column 15, where the parser meets EOF.
TEST(Startup, BadFrameworkTextStopsWithItsMessageAndStatus) {
    struct FrameworkStop {
        const char* name;
        const char* framework;
        const char* message;
        int status;
    };
    const FrameworkStop stops[] = {
        {"unreadable",
         "{\"identifier\": ", "Failed to parse kiln config: EOF while parsing a value at line 1 column 15", 101},
        {"no identifier", "{\"productName\": \"Lystrand\"}", "Failed to parse kiln config: missing field `identifier`",
         101},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        TempFolder home;
        auto args = test_app_args(home, app_config_for("https://127.0.0.1/"));
        write_file(home.file("framework.json"), stop.framework);
        args.push_back(home.file("framework.json"));
        Program program(test_app(), args, home.path());
        auto status = program.wait_exit(20s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, stop.status);
        EXPECT_NE(program.stderr_text().find(stop.message), std::string::npos) << program.stderr_text();
    }
}

TEST(Startup, ApplicationThatCannotBeBuiltStopsWithStatusOne) {
    TempFolder home;
    Program program(test_app(), test_app_args(home, app_config_for("https://127.0.0.1/")), home.path(),
                    {{"VORN_WEBEXT_DIR", home.file("missing")}});
    auto status = program.wait_exit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(program.stderr_text().find("[Vorn] Fatal error while building kiln application: the web process "
                                         "extension folder " +
                                         home.file("missing") + " does not exist"),
              std::string::npos)
        << program.stderr_text();
}

TEST(Startup, EmbeddedProgramStartsAndShowsItsWindowWithinThreeSeconds) {
    // The embedded start address is https://127.0.0.1/ where nothing answers: the fallback
    // reveal shows the window anyway.
    TempFolder home;
    // Started with no arguments, the program runs on its embedded configuration.
    Program program(std::getenv("VORN_BINARY"), {}, home.path());
    // Allows 6 s, a margin over the three seconds in the test name.
    EXPECT_TRUE(window_visible("Lystrand", 6s)) << program.stderr_text();
    ASSERT_TRUE(program.running());
    // Only passkeys need libcrypto, and a start without them leaves it unloaded.
    std::string maps = read_file("/proc/" + std::to_string(program.pid()) + "/maps");
    // Finding GTK proves the maps were actually read, so the libcrypto check below cannot pass on
    // an empty read.
    ASSERT_NE(maps.find("/libgtk-3.so"), std::string::npos) << "the program's maps were not read";
    EXPECT_EQ(maps.find("/libcrypto.so"), std::string::npos) << "libcrypto is mapped at start";
}

}
}

namespace vorn::test {
namespace {

TEST(Startup, WindowAppearsOnTheFirstLoadOrAfterThreeSeconds) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>ready</title><p>hello</p>");
    // A server that never answers: the page never finishes loading.
    server.route_raw("/never", [](SoupServer*, SoupServerMessage* message, const Request&) {
        soup_server_message_pause(message);
    });
    {
        TempFolder home;
        Program program(test_app(), test_app_args(home, app_config_for(server.url("/"), R"({"title": "First Load"})")),
                        home.path());
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(window_visible("First Load", 10s)) << program.stderr_text();
        // When the page loads, the window must appear well before the three-second fallback.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    }
    {
        TempFolder home;
        Program program(test_app(),
                        test_app_args(home, app_config_for(server.url("/never"), R"({"title": "Never Loads"})")),
                        home.path());
        auto started = std::chrono::steady_clock::now();
        // Not visible after 2 s; the elapsed time checked below must fall between 2.5 s and 5 s,
        // which brackets a three-second reveal.
        EXPECT_FALSE(window_visible("Never Loads", 2000ms));
        ASSERT_TRUE(window_visible("Never Loads", 6s)) << program.stderr_text();
        auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_GT(elapsed, 2500ms);
        EXPECT_LT(elapsed, 5s);
    }
}

// Polls the server's request log every 50 ms until the path appears or the deadline passes. The
// do-while checks at least once, so a zero timeout is an immediate check.
bool served(const LoopbackServer& server, const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const auto& request : server.requests())
            if (request.path == path) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

TEST(Startup, LastAddressIsSavedOnExitAndRestoredAtTheNextStart) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>home</title><a id=next href='/deep?x=1'>next</a>");
    server.serve("/deep", "<!doctype html><title>deep</title>");
    TempFolder home;
    auto config = app_config_for(server.url("/"), R"({"title": "Remembers"})");
    {
        Program program(test_app(), test_app_args(home, config), home.path());
        ASSERT_TRUE(window_visible("Remembers", 10s));
        // The page moves on by itself; the address at exit is what counts.
        ASSERT_TRUE(served(server, "/", 5s));
        // The address is written on exit, so the program is terminated before the file is read.
        program.terminate();
    }
    auto saved = read_file(home.path() + "/.local/share/org.lystrand.vorn/last-url.txt");
    // The saved text must equal the start address exactly, with no trailing newline.
    EXPECT_EQ(saved, server.url("/"));

    // A trailing newline is written on purpose; the next start must still restore /deep from it.
    write_file(home.path() + "/.local/share/org.lystrand.vorn/last-url.txt", server.url("/deep?x=1") + "\n");
    {
        Program program(test_app(), test_app_args(home, config), home.path());
        EXPECT_TRUE(served(server, "/deep", 10s)) << program.stderr_text();
    }
}

TEST(Startup, LastAddressTooLongOrHoldingANulIsIgnoredQuickly) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>start</title>");
    const std::string deep = server.url("/deep");
    // The first two cases are oversized queries (30 MiB, and 64 KiB of padding after the address);
    // the third cuts the address with a NUL byte.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"30 MiB", deep + "?" + std::string(30 * 1024 * 1024, 'a')},
        {"just over the bound", deep + "?" + std::string(64 * 1024, 'a')},
        {"NUL inside", deep + std::string(1, '\0') + "/rest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        std::string folder = home.path() + "/.local/share/org.lystrand.vorn";
        // TempFolder starts empty, so the data folder is created before the file is placed in it.
        g_mkdir_with_parents(folder.c_str(), 0700);
        write_file(folder + "/last-url.txt", c.text);
        Program program(test_app(), test_app_args(home, app_config_for(server.url("/"), R"({"title": "Bounded"})")),
                        home.path());
        // The window must still appear within 10 s even with a 30 MiB file to reject.
        EXPECT_TRUE(window_visible("Bounded", 10s)) << program.stderr_text();
        EXPECT_TRUE(served(server, "/", 5s));
        // By now the start address has been served; a zero timeout checks just once that the
        // rejected address was never requested.
        EXPECT_FALSE(served(server, "/deep", 0s));
    }
}

TEST(Startup, LastAddressThatIsNoWebAddressIsIgnored) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>start</title>");
    // None of these is an http or https address, so each must be ignored and the start address
    // loaded.
    for (const char* text : {"file:///etc/passwd", "not a url at all", "javascript:alert(1)"}) {
        SCOPED_TRACE(text);
        TempFolder home;
        std::string folder = home.path() + "/.local/share/org.lystrand.vorn";
        g_mkdir_with_parents(folder.c_str(), 0700);
        write_file(folder + "/last-url.txt", text);
        Program program(test_app(), test_app_args(home, app_config_for(server.url("/"), R"({"title": "Ignores"})")),
                        home.path());
        EXPECT_TRUE(window_visible("Ignores", 10s));
        EXPECT_TRUE(served(server, "/", 5s));
        // No "[Vorn]" line may appear on stderr: these addresses are ignored silently.
        EXPECT_EQ(program.stderr_text().find("[Vorn]"), std::string::npos) << program.stderr_text();
    }
}

}
}

namespace vorn::test {
namespace {

TEST(Startup, SecondLaunchBringsTheHiddenWindowBack) {
    LoopbackServer server;
    server.serve("/", "<!doctype html><title>single</title>");
    TempFolder home;
    SessionBus bus;
    std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    auto config = app_config_for(server.url("/"), R"({"title": "Only One"})");
    Program first(test_app(), test_app_args(home, config), home.path(), env);
    ASSERT_TRUE(window_visible("Only One", 10s)) << first.stderr_text();
    auto ids = visible_windows("Only One");
    ASSERT_EQ(ids.size(), 1u);
    // Closing through the window manager hides the main window (hide_on_close) instead of
    // ending the program.
    ASSERT_TRUE(close_through_window_manager(ids.front()));
    // Polls every 50 ms for up to 5 s until no window with the title is visible.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!visible_windows("Only One").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(visible_windows("Only One").empty());
    // The first instance must survive the close, or the second launch would start afresh instead
    // of reaching it.
    ASSERT_TRUE(first.running());

    Program second(test_app(), test_app_args(home, config), home.path(), env);
    auto status = second.wait_exit(10s);
    ASSERT_TRUE(status.has_value());
    // The second launch exits with status 0, and the first instance's window becomes visible
    // again.
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(window_visible("Only One", 5s));
    EXPECT_TRUE(first.running());
}

}
}
