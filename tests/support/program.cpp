/*
 * Starts the built program as a child process with its own HOME and XDG folders, its standard
 * error sent to a file, and a private dbus-daemon unless the caller names a bus. The other
 * functions let tests observe the outside world: they walk /proc for child processes, read window
 * ids and desktops from xdotool and xprop through a shell, and ask the window manager to close
 * windows through Xlib. Each Program owns the SessionBus it started, so the bus exists before the
 * child starts and outlives it. All waiting is done by polling on the calling thread.
 */
#include "program.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "private_session_bus.h"
#include "util/assets.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>

namespace vorn::test {

// Overrides replace whole members and are not merged, and config_overrides is applied after the
// window edits, so a "windows" key there discards the url and window_overrides. For example,
// window_overrides {"width":800} sets windows[0].width to 800. ordered_json keeps the embedded
// file's key order in the output.
std::string app_config_for(const std::string& url, const std::string& window_overrides,
                           const std::string& config_overrides) {
    auto config = nlohmann::ordered_json::parse(assets::text("config/vorn.json"));
    auto& window = config["windows"][0];
    window["url"] = url;
    auto window_values = nlohmann::ordered_json::parse(window_overrides);
    for (auto& [key, value] : window_values.items()) window[key] = value;
    auto config_values = nlohmann::ordered_json::parse(config_overrides);
    for (auto& [key, value] : config_values.items()) config[key] = value;
    return config.dump(4);
}

// With --print-address=1 the daemon writes its address to standard output, which is piped here. If
// spawning fails or no line comes, address_ stays empty.
SessionBus::SessionBus() {
    GError* error = nullptr;
    std::string config = "--config-file=" + write_session_bus_config(config_dir_.path());
    daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", config.c_str(), "--nofork",
                               "--print-address=1", nullptr);
    if (!daemon_) {
        g_error_free(error);
        return;
    }
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // This read blocks until the daemon prints its address, so the bus is accepting connections
    // once the constructor returns.
    char* line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    if (line) address_ = line;
    g_free(line);
    g_object_unref(lines);
}

SessionBus::~SessionBus() {
    if (!daemon_) return;
    g_subprocess_send_signal(daemon_, SIGTERM);
    // Waiting reaps the daemon before the object is released, so no zombie is left behind.
    g_subprocess_wait(daemon_, nullptr, nullptr);
    g_object_unref(daemon_);
}

Program::Program(const std::string& binary, const std::vector<std::string>& args, const std::string& home,
                 const std::map<std::string, std::string>& env)
    : home_(home), stderr_path_(home + "/stderr.txt") {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // The bus is started before the child because its address has to be in the child's
    // environment.
    if (!env.contains("DBUS_SESSION_BUS_ADDRESS")) {
        bus_ = std::make_unique<SessionBus>();
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), TRUE);
    }
    g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home + "/.local/share").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home + "/.config").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home + "/.cache").c_str(), TRUE);
    // The caller's variables are set last, so they can also replace HOME and the XDG folders set
    // above.
    for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    g_subprocess_launcher_set_stderr_file_path(launcher, stderr_path_.c_str());
    std::vector<const char*> argv{binary.c_str()};
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // If spawning fails, process_ stays null: running() is false, pid() is 0 and wait_exit() gives
    // none.
    process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    if (error) g_error_free(error);
    g_object_unref(launcher);
}

Program::~Program() {
    // The child is stopped and reaped before bus_ is reset, so it never sees its session bus
    // disappear while it runs.
    terminate();
    if (process_) g_object_unref(process_);
    bus_.reset();
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!process_) return std::nullopt;
    if (g_subprocess_get_if_exited(process_)) return g_subprocess_get_exit_status(process_);
    // A child killed by a signal is reported the way shells report it, as 128 plus the signal
    // number; for example, SIGKILL (9) gives 137.
    return 128 + g_subprocess_get_term_sig(process_);
}

bool Program::running() {
    // GLib reaps the child on its worker thread and then drops the identifier.
    return process_ && g_subprocess_get_identifier(process_) != nullptr;
}

void Program::terminate() {
    if (process_ && g_subprocess_get_identifier(process_)) {
        g_subprocess_send_signal(process_, SIGTERM);
        g_subprocess_wait(process_, nullptr, nullptr);
    }
}

int Program::pid() const {
    // GLib gives the identifier as the pid in decimal text, and it is null once the child has been
    // reaped.
    const char* id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
    return id ? std::atoi(id) : 0;
}

namespace {
// /proc/<pid>/stat reads "pid (comm) state ppid ...", and comm may itself contain spaces or ')',
// so parsing starts after the last ')'. For example, "42 (a b) S 7 ..." gives state S and parent
// 7. An empty or unreadable file gives -1.
int parent_of(int pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}
}

// Takes one snapshot of all processes and then walks each one's chain of parents. root itself is
// never returned, because each walk starts at the parent. NUL separators in cmdline become spaces,
// so `needle` may span several arguments.
std::vector<int> descendants_named(int root, const std::string& needle) {
    std::map<int, int> parents;
    std::map<int, std::string> commands;
    GDir* dir = g_dir_open("/proc", 0, nullptr);
    while (const char* name = dir ? g_dir_read_name(dir) : nullptr) {
        int pid = std::atoi(name);
        if (pid <= 0) continue;
        parents[pid] = parent_of(pid);
        auto command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
        for (auto& c : command)
            if (c == '\0') c = ' ';
        commands[pid] = command;
    }
    if (dir) g_dir_close(dir);
    std::vector<int> found;
    for (const auto& [pid, parent] : parents) {
        // The walk ends at pid 1, at -1, or at a parent missing from the snapshot.
        for (int up = parent; up > 1; up = parents.contains(up) ? parents[up] : -1) {
            if (up != root) continue;
            if (commands[pid].find(needle) != std::string::npos) found.push_back(pid);
            break;
        }
    }
    return found;
}

std::string Program::stderr_text() const { return read_file(stderr_path_); }

std::string Program::data_dir(const std::string& identifier) const { return home_ + "/.local/share/" + identifier; }

// The program receives the path of the written vorn.json as its only argument.
std::vector<std::string> test_app_args(const TempFolder& dir, const std::string& config_text) {
    auto path = dir.file("vorn.json");
    write_file(path, config_text);
    return {path};
}

std::string command_output(const std::string& command) {
    std::string output;
    // The command runs through /bin/sh; its exit status is ignored, and if popen fails the result
    // is empty.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

// Splits on '\n', drops a trailing '\r' and skips empty lines; for example, "a\r\n\nb" gives {"a",
// "b"}.
std::vector<std::string> command_output_lines(const std::string& command) {
    std::vector<std::string> lines;
    std::string output = command_output(command);
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> visible_windows(const std::string& title) {
    // xdotool's error output is discarded, so when no window matches the result is simply empty.
    return command_output_lines("xdotool search --onlyvisible --name '" + title + "' 2>/dev/null");
}

namespace {
std::string first_line(const std::string& command) {
    auto lines = command_output_lines(command);
    return lines.empty() ? "" : lines.front();
}
}

std::string active_window() { return first_line("xdotool getactivewindow 2>/dev/null"); }

std::string topmost_window() {
    // "_NET_CLIENT_LIST_STACKING: window id # 0x..., 0x...", bottom first.
    std::string list = first_line("xprop -root -notype _NET_CLIENT_LIST_STACKING 2>/dev/null");
    // The last id in the list is the topmost one. It is converted from hex to decimal, the form
    // xdotool prints, so it can be compared with active_window(); for example, 0x3a00007 becomes
    // "60817415".
    auto last = list.rfind("0x");
    if (last == std::string::npos) return "";
    return std::to_string(std::strtoul(list.c_str() + last, nullptr, 16));
}

// An empty id never counts as in front, even when both queries return nothing.
bool in_front(const std::string& id) { return !id.empty() && active_window() == id && topmost_window() == id; }

std::string current_desktop() { return first_line("xdotool get_desktop 2>/dev/null"); }

std::string desktop_of(const std::string& id) {
    return first_line("xdotool get_desktop_for_window " + id + " 2>/dev/null");
}

std::unique_ptr<Program> covering_window(const TempFolder& home, const std::string& title) {
    auto cover = std::make_unique<Program>("/usr/bin/xmessage",
                                           std::vector<std::string>{"-title", title, "-geometry", "1920x1080+0+0",
                                                                    "A window of another program"},
                                           home.path());
    // If the window does not appear, the returned null lets `cover` be destroyed, which terminates
    // xmessage.
    if (!wait_for([&] { return !visible_windows(title).empty(); }, std::chrono::seconds(10))) return nullptr;
    return cover;
}

// A client message sent to the root window with the substructure masks reaches the window manager,
// which then closes the window. The result says only whether the event was sent, not whether the
// window closed.
bool close_through_window_manager(const std::string& id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // Ids are decimal, as xdotool and topmost_window() give them.
    event.xclient.window = std::strtoul(id.c_str(), nullptr, 10);
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager or tool acting for the user
    Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                             SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // XSync pushes the event to the server before the display connection is closed.
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

bool window_visible(const std::string& title, std::chrono::milliseconds timeout) {
    return wait_for([&] { return !visible_windows(title).empty(); }, timeout);
}

// `done` is checked at least once and once more after the deadline, so a condition that becomes
// true at the last moment still counts; with a zero timeout it is called twice.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return done();
}

void expect_quit_in_order(Program& program, const std::string& last_url) {
    using namespace std::chrono_literals;
    auto status = program.wait_exit(20s);
    // On a timeout, ASSERT returns from this helper only and shows the program's standard error;
    // the remaining checks are skipped.
    ASSERT_TRUE(status.has_value()) << program.stderr_text();
    EXPECT_EQ(*status, 0);
    auto state = read_file(program.data_dir() + "/.window-state.json");
    EXPECT_NE(state.find("\"vorn\""), std::string::npos) << state;
    EXPECT_EQ(read_file(program.data_dir() + "/last-url.txt"), last_url);
}

}
