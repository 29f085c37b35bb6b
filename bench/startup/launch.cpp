/*
 * Starts a measured program isolated in a fresh folder under /tmp with its own HOME and XDG
 * folders, and ends it together with what it started. make_run_folder creates the folder,
 * environment_for builds an environment pointing into it, launch spawns the command in a new
 * process group with its output written to a file, and stop signals that group and then waits on a
 * sampled process tree. minimal_window makes a Variant whose command is the binary, its options,
 * then the address.
 */
#include "launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace vorn::bench {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Builds the null-terminated array posix_spawn takes; the pointers point into `texts`, which must
// stay alive and unchanged until the spawn returns.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

// Polls every 10 ms rather than blocking in waitpid so the wait can give up; it checks at least
// once even with a zero timeout.
bool reap(pid_t pid, milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}

std::filesystem::path make_run_folder() {
    // mkdtemp replaces the XXXXXX in place and creates the folder readable only by its owner.
    char pattern[] = "/tmp/vorn-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    fs::path folder(pattern);
    for (auto sub : {"home", "home/.local/share", "home/.config", "home/.cache", "home/.local/state", "runtime"})
        fs::create_directories(folder / sub);
    // The runtime folder is set to mode 0700, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

std::vector<std::string> environment_for(const fs::path& folder, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> values;
    // Copies this process's environment into a map, so later assignments replace inherited values
    // and the result comes out sorted by name; entries without '=' are dropped.
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        auto equals = text.find('=');
        if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    auto home = (folder / "home").string();
    values["HOME"] = home;
    values["XDG_DATA_HOME"] = home + "/.local/share";
    values["XDG_CONFIG_HOME"] = home + "/.config";
    values["XDG_CACHE_HOME"] = home + "/.cache";
    values["XDG_STATE_HOME"] = home + "/.local/state";
    values["XDG_RUNTIME_DIR"] = (folder / "runtime").string();
    // `extra` is applied last, so a variant's variables win even over HOME and the XDG folders.
    for (const auto& [name, value] : extra) values[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : values) env.push_back(name + "=" + value);
    return env;
}

pid_t launch(std::vector<std::string> args, std::vector<std::string> env, const fs::path& output) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of 0 makes the child lead a new group whose id is its pid, which lets stop
    // signal the whole group with kill(-pid).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened onto `output`, truncated, then duplicated onto standard error so
    // both land in one file.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so args[0] must be a path; it returns an error number
    // instead of setting errno.
    int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
        return -1;
    }
    return pid;
}

// Ends the program and every process it started, then waits until they are all gone, so that the
// next run does not share the display, the session bus or the machine with this one.
void stop(pid_t pid, const std::vector<ProcessSample>& tree) {
    // SIGTERM goes to the whole group first, then SIGKILL after 5 s; only `pid` itself can be
    // reaped here.
    kill(-pid, SIGTERM);
    if (!reap(pid, milliseconds(5000))) {
        kill(-pid, SIGKILL);
        reap(pid, milliseconds(5000));
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + milliseconds(3000);
    // One 3 s deadline is shared across all of `tree`, and any process still running once it has
    // passed gets SIGKILL.
    for (const auto& process : tree) {
        while (still_running(process) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
        if (still_running(process)) kill(process.pid, SIGKILL);
    }
}

Variant minimal_window(std::string name, std::string binary, std::vector<std::string> options) {
    return {std::move(name),
            [binary, options](const std::string& url, const fs::path&) {
                std::vector<std::string> command{binary};
                command.insert(command.end(), options.begin(), options.end());
                command.push_back(url);
                return command;
            },
            {}};
}

}
