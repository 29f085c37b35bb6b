/*
 * Checks a login password by running a PAM helper program in a child process. check_login_password
 * creates a socket pair and spawns the helper in a process group of its own, with one end of the
 * pair as its input and output. It sends the password, closes its writing side, and waits until a
 * deadline for the helper's report. end_helper reaps the helper, ending its group first when it
 * gave no answer. The exit status decides the result: 0 accepted, 1 refused, 2 timed out, and any
 * other an error carrying the report.
 */
#include "platform/pam/password_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace vorn::platform::pam {
namespace {

// Longer passwords are answered false without starting the helper.
constexpr std::size_t kMaxPassword = 4096;
// Appending stops once the report reaches this size.
constexpr std::size_t kMaxReport = 1024;
// The helper ends itself at the time limit; past this much more it is ended from here.
constexpr std::chrono::seconds kGrace{5};

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The helper in a process group of its own, its standard input and output on `socket`, with the
// signals at their defaults and none blocked.
Result<pid_t> spawn_helper(const PamService& service, int socket) {
    SpawnSetup setup;
    // Both descriptors are the same socket, so the helper reads the password and writes its report
    // over one connection.
    posix_spawn_file_actions_adddup2(&setup.actions, socket, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, socket, STDOUT_FILENO);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals would stay ignored across exec, so these are reset to default, letting
    // SIGTERM end the helper and SIGCHLD reach it.
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Group 0 makes the child the leader of a new group whose id is its pid, which end_helper
    // relies on when it signals -pid.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = service.helper.string();
    std::string limit = std::to_string(service.time_limit.count());
    std::string parent = std::to_string(::getpid());
    // The arguments are the service name, the time limit as a number, this process's id and, when
    // set, the configuration folder.
    std::vector<char*> argv{program.data(), const_cast<char*>(service.name.c_str()), limit.data(), parent.data()};
    std::string folder = service.config_dir ? service.config_dir->string() : std::string();
    if (service.config_dir) argv.push_back(folder.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (failed != 0) {
        // posix_spawn returns its error instead of setting errno, so it is copied there for
        // system_error.
        errno = failed;
        return Err{system_error("cannot start " + program)};
    }
    return pid;
}

bool send_all(int socket, std::string_view text) {
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a helper that closed early into an error return instead of a SIGPIPE.
        ssize_t n = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Zero, or an error other than EINTR, ends the attempt.
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// What the helper wrote before `deadline`; none when it had not finished by then.
std::optional<std::string> read_answer(int in, std::chrono::steady_clock::time_point deadline) {
    std::string answer;
    char buffer[256];
    for (;;) {
        // The time left is computed again on every pass, so interrupted polls and partial reads
        // never stretch past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd waiting{in, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error ends the report, and what was gathered is the answer; a
        // helper that never closes runs into the deadline instead.
        if (n <= 0) return answer;
        // Once the report has reached kMaxReport, further reads only drain the socket.
        if (answer.size() < kMaxReport) answer.append(buffer, std::min(static_cast<std::size_t>(n), kMaxReport));
    }
}

// The helper's exit status, once it ended; asked to end (it ends its helpers first), then killed
// with its group when it does not.
int end_helper(pid_t pid, bool answered) {
    int status = 0;
    // A helper that answered is only waited for; one that did not gets SIGTERM sent to its whole
    // group.
    if (!answered) {
        ::kill(-pid, SIGTERM);
        // 100 checks 20 ms apart give the group about two seconds before SIGKILL.
        for (int poll = 0; poll < 100; ++poll) {
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) return status;
            if (done < 0 && errno != EINTR) return -1;
            ::usleep(20000);
        }
        ::kill(-pid, SIGKILL);
    }
    // This blocks until the child is reaped, and -1 is given only for a wait error other than an
    // interruption.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// "30 s", or "1500 ms" for a limit of no whole number of seconds.
std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

}

Result<bool> check_login_password(const PamService& service, std::string_view password) {
    // Neither can be the login password; neither goes anywhere.
    if (password.empty() || password.size() > kMaxPassword) return false;
    // An empty helper path is an error, not a refusal, because nothing was checked.
    if (service.helper.empty()) return Err{"the password check program is unknown"};
    int sockets[2];
    // SOCK_CLOEXEC keeps both ends out of other programs that are started; the dup2 in the spawn
    // actions gives the helper copies without the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return Err{system_error("cannot start the password check")};
    Fd ours(sockets[0]);
    Fd theirs(sockets[1]);
    // The deadline is set before spawning: the helper's own limit plus kGrace.
    auto deadline = std::chrono::steady_clock::now() + service.time_limit + kGrace;
    auto pid = spawn_helper(service, theirs.get());
    // Closing our copy of the helper's end lets read_answer see end of file once the helper exits.
    theirs.reset();
    if (!pid) return Err{pid.error()};
    // Shutting down the write side gives the helper end of file after the password.
    bool sent = send_all(ours.get(), password) && ::shutdown(ours.get(), SHUT_WR) == 0;
    auto answer = sent ? read_answer(ours.get(), deadline) : std::nullopt;
    int status = end_helper(*pid, answer.has_value());
    std::string program = service.helper.string();
    // A deadline passed after sending, or exit status 2 from the helper, is reported as a timeout.
    if ((!answer && sent) || (WIFEXITED(status) && WEXITSTATUS(status) == 2))
        return Err{"the PAM service " + service.name + " did not answer within " + limit_text(service.time_limit)};
    // This also covers a wait failure (-1), a send failure followed by a death, and death by a
    // signal.
    if (status < 0 || !WIFEXITED(status)) return Err{program + " ended without an answer"};
    switch (WEXITSTATUS(status)) {
    case 0: return true;
    case 1: return false;
    default:
        // Other exit statuses pass on the helper's report when it wrote one.
        if (answer && !answer->empty()) return Err{*answer};
        return Err{program + " could not check the password (exit status " + std::to_string(WEXITSTATUS(status)) + ")"};
    }
}

}
