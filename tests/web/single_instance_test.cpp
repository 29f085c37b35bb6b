// The single-instance plugin across processes: a second start on the same session bus hands
// over to the first and exits.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "private_session_bus.h"
#include "temp_folder.h"
#include "util/gobject_ptr.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// The comma expression runs use_private_session_bus once during static initialization, before any
// test body runs; the bool exists only to hold that call.
const bool bus_installed = (use_private_session_bus(), true);

std::string program() {
    // When VORN_BUILD_DIR is unset the path is relative to the current directory; for example,
    // VORN_BUILD_DIR=/b gives /b/tests/vorn-single-instance-app.
    const char* build = std::getenv("VORN_BUILD_DIR");
    return std::string(build ? build : ".") + "/tests/vorn-single-instance-app";
}

// One started program; killed if the test leaves it running.
class Started {
public:
    // argv points into the strings of args, so args must outlive the spawn call. The child gets
    // this process's environment, with each pair in env set over it.
    Started(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        GStrvPtr envp(g_get_environ());
        for (const auto& [name, value] : env)
            envp.reset(g_environ_setenv(envp.release(), name.c_str(), value.c_str(), TRUE));
        GErrorSlot error;
        // G_SPAWN_DO_NOT_REAP_CHILD leaves the child unreaped for waitpid here; otherwise GLib
        // would collect it and wait could never see its status. If the spawn fails, pid_ stays 0,
        // and both wait and the destructor then do nothing.
        if (!g_spawn_async(nullptr, argv.data(), envp.get(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                           error.out()))
            ADD_FAILURE() << "could not start " << args[0] << ": " << error.message();
    }
    ~Started() {
        // A child whose status was already collected has been reaped, so it is neither signalled
        // nor waited for again.
        if (pid_ <= 0 || status_) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    // The exit status once it ended within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Polls every 20 ms. Once status_ is set, later calls return it without calling waitpid.
        while (!status_ && pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            // A signal death is reported shell-style as 128 plus the signal number; for example,
            // SIGTERM (15) gives 143.
            if (waitpid(pid_, &raw, WNOHANG) == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    bool running() { return !wait(0ms).has_value(); }
    GPid pid() const { return pid_; }

private:
    GPid pid_ = 0;
    std::optional<int> status_;
};

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(program())) << program();
        // The log sits in the fixture's own temp folder, so each test starts with no log.
        log_ = folder_ + "/log";
        static int count = 0;
        // The test process's pid and a count that rises across tests keep bus names apart between
        // tests and between concurrent runs; for example, pid 4242 in its second test gives
        // org.lystrand.singletest.p4242n2.
        id_ = "org.lystrand.singletest.p" + std::to_string(getpid()) + "n" + std::to_string(++count);
    }

    // Rereads the whole log on each call; a log not yet created gives an empty list.
    std::vector<std::string> lines() const {
        std::ifstream in(log_);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    bool wait_for_lines(size_t count, std::chrono::milliseconds timeout = 20s) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (lines().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return lines().size() >= count;
    }

    std::string line_for(const char* what, const Started& process) const {
        // For example, "ready" for a process with pid 1234 gives "ready 1234".
        return std::string(what) + " " + std::to_string(process.pid());
    }

    // temp_ is declared before folder_, so it is built first and folder_ can read its path.
    TempFolder temp_{"vorn-single"};
    std::string folder_ = temp_.path(), log_, id_;
};

TEST_F(SingleInstance, ASecondStartHandsOverToTheFirstAndExits) {
    Started first({program(), id_, log_});
    // The first must have logged "ready" before the second starts, so the second finds it already
    // running.
    ASSERT_TRUE(wait_for_lines(1));
    Started second({program(), id_, log_});
    EXPECT_EQ(second.wait(15s), 0);
    EXPECT_EQ(first.wait(15s), 0);  // its callback ends it
    // Both lines carry the first process's pid: the second writes nothing to the log itself.
    EXPECT_EQ(lines(), (std::vector<std::string>{line_for("ready", first), line_for("second-launch", first)}));
}

TEST_F(SingleInstance, WithoutThePluginEveryStartRunsOnItsOwn) {
    // With "--several", each process logs its own "ready", and both stay alive.
    Started first({program(), id_, log_, "--several"});
    ASSERT_TRUE(wait_for_lines(1));
    Started second({program(), id_, log_, "--several"});
    ASSERT_TRUE(wait_for_lines(2));
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    EXPECT_EQ(lines(), (std::vector<std::string>{line_for("ready", first), line_for("ready", second)}));
}

TEST_F(SingleInstance, WithoutASessionBusTheProgramStillRuns) {
    std::vector<std::pair<std::string, std::string>> no_bus = {
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_ + "/no-such-bus"}};
    Started first({program(), id_, log_}, no_bus);
    ASSERT_TRUE(wait_for_lines(1));
    Started second({program(), id_, log_}, no_bus);
    ASSERT_TRUE(wait_for_lines(2));
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
}

}
}
