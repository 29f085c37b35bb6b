// The login-password check, a program of its own so that PAM (which loads modules, allocates and
// starts helpers) never runs in a copy of the multi-threaded program.
// Usage: vorn-password-check SERVICE TIME_LIMIT_MS PARENT_PID [CONFIG_DIR]
// The password comes on standard input. Exit status 0: accepted; 1: refused; 2: no answer within
// the time limit; 3: it could not check. Past 0, the reason is on standard output.
// It runs the stack in a child of its own and ends that child, with every helper a PAM module
// started, when the stack answered, when the time is up, or when its parent dies.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/pam/pam_stack.h"

namespace {

constexpr std::size_t kMaxPassword = 4096;
constexpr std::size_t kMaxReport = 1024;
enum Exit { kAccepted = 0, kRefused = 1, kTimedOut = 2, kFailed = 3 };

void wipe(std::string& text) {
    explicit_bzero(text.data(), text.size());
    text.clear();
}

bool write_all(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Standard input to its end; none when it is longer than any password.
std::optional<std::string> read_password() {
    std::string password;
    password.reserve(kMaxPassword + 1);
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) return password;
        if (password.size() + static_cast<std::size_t>(n) > kMaxPassword) break;
        password.append(buffer, static_cast<std::size_t>(n));
    }
    explicit_bzero(buffer, sizeof buffer);
    wipe(password);
    return std::nullopt;
}

// The child: runs the stack and reports "y" (accepted), "n" (refused) or "u" and the reason it
// could not check, on `out`. Never returns.
[[noreturn]] void check_in_child(int out, const std::string& service, const std::optional<std::string>& config_dir,
                                 std::string& password) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Modules and their helpers get nothing of the channel the password came on.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::string user = vorn::platform::pam::current_user_name();
    vorn::Result<bool> outcome = user.empty() ? vorn::Result<bool>(vorn::Err{"the user running the program is unknown"})
                                              : vorn::platform::pam::run_pam_stack(service, config_dir, user, password);
    wipe(password);
    write_all(out, !outcome ? "u" + outcome.error().substr(0, kMaxReport) : *outcome ? "y" : "n");
    ::_exit(0);
}

// The parent of process `pid` as /proc tells it; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');  // the name in parentheses may hold anything
    if (!close) return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

// Every process below `root`.
std::vector<pid_t> descendants(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            long pid = std::strtol(entry->d_name, &end, 10);
            if (pid > 0 && end && *end == '\0')
                children.emplace(parent_of(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> next{root};
    while (!next.empty()) {
        pid_t parent = next.back();
        next.pop_back();
        auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            next.push_back(it->second);
        }
    }
    return found;
}

// Ends the stack's child and every helper below this program. Helpers may have left the process
// group (PAM's exec module starts them in sessions of their own), but this program adopts any
// whose parent ends, so they stay below it; the child is stopped first so that it starts no more.
void end_children(pid_t child) {
    ::kill(child, SIGSTOP);
    for (int pass = 0; pass < 2; ++pass)
        for (pid_t helper : descendants(::getpid())) ::kill(helper, SIGKILL);
    ::kill(child, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

// What the child reported before `deadline`; none when it had not answered by then or a signal
// (the parent's death) came first.
std::optional<std::string> read_report(int in, int signals, std::chrono::steady_clock::time_point deadline) {
    std::string report;
    char buffer[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd waiting[2] = {{in, POLLIN, 0}, {signals, POLLIN, 0}};
        int ready = ::poll(waiting, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        if (waiting[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signals, &info, sizeof info) == sizeof info && info.ssi_signo != SIGCHLD) return std::nullopt;
        }
        if (!(waiting[0].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return report;
        if (report.size() < kMaxReport + 1) report.append(buffer, static_cast<std::size_t>(n));
    }
}

int usage() {
    std::fputs("usage: vorn-password-check SERVICE TIME_LIMIT_MS PARENT_PID [CONFIG_DIR]\n", stderr);
    return kFailed;
}

}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage();
    char* end = nullptr;
    long limit_ms = std::strtol(argv[2], &end, 10);
    if (!end || *end || limit_ms <= 0) return usage();
    long parent = std::strtol(argv[3], &end, 10);
    if (!end || *end || parent <= 1) return usage();
    std::string service = argv[1];
    std::optional<std::string> config_dir;
    if (argc == 5) config_dir = argv[4];

    // The signals come through a descriptor; the parent's death is one of them. A parent that died
    // before this was set is no longer our parent.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != static_cast<pid_t>(parent) || signals < 0) return kFailed;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    auto password = read_password();
    if (!password) {
        write_all(STDOUT_FILENO, "the password is too long");
        return kRefused;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return kFailed;
    pid_t child = ::fork();  // this program has one thread: the child may run anything
    if (child == 0) {
        ::close(pipe_fds[0]);
        ::close(signals);
        check_in_child(pipe_fds[1], service, config_dir, *password);
    }
    wipe(*password);
    ::close(pipe_fds[1]);
    if (child < 0) return kFailed;
    auto report = read_report(pipe_fds[0], signals, deadline);
    ::close(pipe_fds[0]);
    end_children(child);
    if (!report) {
        write_all(STDOUT_FILENO, "the PAM service " + service + " did not answer in time");
        return kTimedOut;
    }
    switch (report->empty() ? '\0' : (*report)[0]) {
    case 'y': return kAccepted;
    case 'n': write_all(STDOUT_FILENO, "the PAM service " + service + " refused the password"); return kRefused;
    case 'u': write_all(STDOUT_FILENO, report->substr(1)); return kFailed;
    default: write_all(STDOUT_FILENO, "the PAM check ended without an answer"); return kFailed;
    }
}
