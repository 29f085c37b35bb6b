#include "platform/pam/password_check.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace vorn::platform {
namespace {

struct Conversation {
    std::string_view password;
    std::string_view user;
};

char* duplicate(std::string_view text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void free_responses(pam_response* responses, int count) {
    for (int i = 0; i < count; ++i) {
        if (!responses[i].resp) continue;
        explicit_bzero(responses[i].resp, std::strlen(responses[i].resp));
        std::free(responses[i].resp);
    }
    std::free(responses);
}

// Answers hidden prompts with the password and visible ones with the user name; messages
// need no answer. PAM frees what this allocates.
int converse(int count, const pam_message** messages, pam_response** out, void* data) {
    if (count <= 0 || !out) return PAM_CONV_ERR;
    const auto* conversation = static_cast<const Conversation*>(data);
    auto* responses = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!responses) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            responses[i].resp = duplicate(conversation->password);
            break;
        case PAM_PROMPT_ECHO_ON:
            responses[i].resp = duplicate(conversation->user);
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            continue;
        default:
            free_responses(responses, count);
            return PAM_CONV_ERR;
        }
        if (!responses[i].resp) {
            free_responses(responses, count);
            return PAM_BUF_ERR;
        }
    }
    *out = responses;
    return PAM_SUCCESS;
}

class PamSession {
public:
    PamSession(const PamService& service, const std::string& user, const pam_conv* conversation) {
        const char* folder = service.config_dir ? service.config_dir->c_str() : nullptr;
        status_ = pam_start_confdir(service.name.c_str(), user.c_str(), conversation, folder, &handle_);
    }
    ~PamSession() {
        if (handle_) pam_end(handle_, status_);
    }
    PamSession(const PamSession&) = delete;
    PamSession& operator=(const PamSession&) = delete;

    bool started() const { return handle_ && status_ == PAM_SUCCESS; }
    int run(int (*step)(pam_handle_t*, int)) { return status_ = step(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK); }
    std::string describe(int status) const { return pam_strerror(handle_, status); }

private:
    pam_handle_t* handle_ = nullptr;
    int status_ = PAM_SUCCESS;
};

}

std::string current_user_name() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->pw_name;
}

namespace {

constexpr std::size_t kMaxReport = 1024;

Status run_stack(const PamService& service, const std::string& user, std::string_view password) {
    Conversation conversation{password, user};
    pam_conv conv{converse, &conversation};
    PamSession session(service, user, &conv);
    if (!session.started()) return Err{"PAM service " + service.name + " could not start"};
    if (int status = session.run(pam_authenticate); status != PAM_SUCCESS) return Err{session.describe(status)};
    // An expired password is still the right one; changing it is the system's business.
    int account = session.run(pam_acct_mgmt);
    if (account != PAM_SUCCESS && account != PAM_NEW_AUTHTOK_REQD) return Err{session.describe(account)};
    return success();
}

// The child: runs the stack and reports "y", or "n" and the reason, on `out`. Never returns.
[[noreturn]] void check_in_child(int out, const PamService& service, const std::string& user,
                                 std::string_view password) {
    ::signal(SIGCHLD, SIG_DFL);  // modules wait for their own helpers
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::signal(SIGPIPE, SIG_IGN);
    Status outcome = run_stack(service, user, password);
    std::string report = outcome ? std::string("y") : "n" + outcome.error().substr(0, kMaxReport);
    const char* data = report.data();
    std::size_t left = report.size();
    while (left > 0) {
        ssize_t n = ::write(out, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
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
            if (pid > 0 && end && *end == '\0') children.emplace(parent_of(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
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

// Ends the child and every helper below it. Helpers may have left its process group (PAM's exec
// module starts them in sessions of their own), but the child adopts any whose parent ends, so
// they stay below it while it is stopped.
void end_check(pid_t child) {
    ::kill(child, SIGSTOP);
    for (int pass = 0; pass < 2; ++pass)
        for (pid_t helper : descendants(child)) ::kill(helper, SIGKILL);
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
}

// What the child reported before `deadline`; none when it had not finished by then.
std::optional<std::string> read_report(int in, std::chrono::steady_clock::time_point deadline) {
    std::string report;
    char buffer[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd waiting{in, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return report;
        if (report.size() < kMaxReport + 1) report.append(buffer, static_cast<std::size_t>(n));
    }
}

}

Status check_login_password(const PamService& service, std::string_view password) {
    std::string user = current_user_name();
    if (user.empty()) return Err{"the user running the program is unknown"};
    if (password.empty()) return Err{"no password given"};
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err{std::string("cannot check the password: ") + std::strerror(errno)};
    auto deadline = std::chrono::steady_clock::now() + service.time_limit;
    pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::close(pipe_fds[0]);
        check_in_child(pipe_fds[1], service, user, password);
    }
    ::close(pipe_fds[1]);
    if (child < 0) {
        ::close(pipe_fds[0]);
        return Err{std::string("cannot check the password: ") + std::strerror(errno)};
    }
    ::setpgid(child, child);  // the group exists before anything is sent to it
    auto report = read_report(pipe_fds[0], deadline);
    ::close(pipe_fds[0]);
    // The child goes with any helper a module left behind.
    end_check(child);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!report) return Err{"the PAM service " + service.name + " did not answer in time"};
    if (report->empty()) return Err{"the PAM check ended without an answer"};
    if ((*report)[0] == 'y') return success();
    return Err{report->substr(1)};
}

}
