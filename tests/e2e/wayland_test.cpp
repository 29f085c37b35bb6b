// The built program in a Wayland session: weston's headless compositor, no X display. It
// starts with its menu bar, tray and find bar, loads a loopback page, says why the activation
// shortcut cannot be bound, and ends in order on SIGTERM, saving the last address.
#include <gtest/gtest.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "loopback_server.h"
#include "program.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// A headless weston with a runtime folder of its own.
class HeadlessWeston {
public:
    HeadlessWeston() : socket_("vorn-wayland-" + std::to_string(getpid())) {
        std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
        g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtime_.path().c_str(), TRUE);
        std::string socket_arg = "--socket=" + socket_;
        process_ = g_subprocess_launcher_spawn(launcher, nullptr, "weston", "--backend=headless-backend.so",
                                               socket_arg.c_str(), "--idle-time=0", "--width=1280", "--height=800",
                                               nullptr);
        g_object_unref(launcher);
        ready_ = process_ && wait_for([&] { return std::filesystem::exists(runtime_.file(socket_)); }, 10s);
    }
    ~HeadlessWeston() {
        if (!process_) return;
        g_subprocess_send_signal(process_, SIGTERM);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }
    bool ready() const { return ready_; }
    std::map<std::string, std::string> client_env() const {
        return {{"GDK_BACKEND", "wayland"},
                {"WAYLAND_DISPLAY", socket_},
                {"XDG_RUNTIME_DIR", runtime_.path()},
                {"DISPLAY", ""}};
    }

private:
    TempFolder runtime_;
    std::string socket_;
    GSubprocess* process_ = nullptr;
    bool ready_ = false;
};

bool requested(const LoopbackServer& server, const std::string& path) {
    for (const auto& request : server.requests())
        if (request.path == path) return true;
    return false;
}

TEST(Wayland, StartsLoadsThePageAndQuits) {
    HeadlessWeston weston;
    ASSERT_TRUE(weston.ready()) << "weston --backend=headless-backend.so did not start";
    LoopbackServer server;
    server.serve("/", R"(<!doctype html><title>wayland page</title><p>on wayland</p><script>
        addEventListener('load', () => fetch('/loaded?find=' + typeof window.vornFind));
        </script>)");
    server.serve("/loaded", "ok", "text/plain");
    TempFolder home;
    auto config = app_config_for(server.url("/"),
                                 R"({"title": "Wayland Page", "activation_shortcut": "Ctrl+Alt+K", "enable_find": true})",
                                 R"({"system_tray": {"macos": true, "linux": true, "windows": false}})");
    Program program(std::getenv("VORN_TEST_APP"), test_app_args(home, config), home.path(), weston.client_env());
    ASSERT_TRUE(wait_for([&] { return requested(server, "/loaded"); }, 30s)) << program.stderr_text();
    bool found_find = false;
    for (const auto& request : server.requests())
        if (request.path == "/loaded") found_find = request.query == "find=object";
    EXPECT_TRUE(found_find) << "the find script runs in the page";
    EXPECT_TRUE(program.running());
    EXPECT_NE(program.stderr_text().find("[Vorn] Failed to bind global shortcut 'Ctrl+Alt+K': global shortcuts need an X11 display"),
              std::string::npos)
        << program.stderr_text();

    // The orderly ending every desktop asks for.
    ASSERT_NE(program.pid(), 0);
    kill(program.pid(), SIGTERM);
    auto status = program.wait_exit(20s);
    ASSERT_TRUE(status.has_value()) << program.stderr_text();
    EXPECT_EQ(*status, 0) << program.stderr_text();
    EXPECT_EQ(read_file(program.data_dir() + "/last-url.txt"), server.url("/"));
}

}
}
