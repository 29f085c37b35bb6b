#pragma once
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_text.h"
#include "temp_folder.h"

// Runs the built program as a child process with its own home folder, for end-to-end tests.
namespace vorn::test {

// A test application text: the embedded one with `url` as start address and the first window
// entry's members replaced by `window_overrides` (a JSON object text).
std::string app_config_for(const std::string& url, const std::string& window_overrides = "{}",
                           const std::string& config_overrides = "{}");

// A private D-Bus session bus, so that programs of parallel tests never meet on one bus; it
// activates none of the machine's services.
class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return address_; }

private:
    TempFolder config_dir_{"vorn-bus"};
    GSubprocess* daemon_ = nullptr;
    std::string address_;
};

class Program {
public:
    // Starts `binary` with `args`; HOME and the XDG folders point into `home`. The program gets
    // a session bus of its own unless `env` names one in DBUS_SESSION_BUS_ADDRESS.
    Program(const std::string& binary, const std::vector<std::string>& args, const std::string& home,
            const std::map<std::string, std::string>& env = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The exit status once the program has ended, or none after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();
    void terminate();
    std::string stderr_text() const;
    // The process id while it runs, else 0.
    int pid() const;
    std::string data_dir(const std::string& identifier = "org.lystrand.vorn") const;

private:
    std::unique_ptr<SessionBus> bus_;
    GSubprocess* process_ = nullptr;
    std::string home_;
    std::string stderr_path_;
};

// What `command` (a shell command line) prints on standard output.
std::string command_output(const std::string& command);
// Its output's lines that are not empty.
std::vector<std::string> command_output_lines(const std::string& command);

// Every descendant process of `pid` whose command line contains `needle`.
std::vector<int> descendants_named(int pid, const std::string& needle);

// The app started from `config_text` through the real start-up (vorn-test-app).
std::vector<std::string> test_app_args(const TempFolder& dir, const std::string& config_text);

// Waits until a window whose title contains `title` is visible on the display.
bool window_visible(const std::string& title, std::chrono::milliseconds timeout);

// Polls `done` (from this thread, every 50 ms) until it holds or `timeout` has passed.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Expects `program` to end as a quit does: status 0, the main window's state saved and
// `last_url` kept as the last address.
void expect_quit_in_order(Program& program, const std::string& last_url);
// The X window ids of visible windows with that title.
std::vector<std::string> visible_windows(const std::string& title);
// The X window ids, as xdotool writes them, of the window the window manager has made active
// (_NET_ACTIVE_WINDOW) and of the one it stacks above all others; empty when there is none.
std::string active_window();
std::string topmost_window();
// Both: the window manager has made `id` the active window and stacks it above the others.
bool in_front(const std::string& id);
// The workspace the user is on, and the one the window `id` is on.
std::string current_desktop();
std::string desktop_of(const std::string& id);
// A window of another program over the whole screen, titled `title`, shown and given the focus
// as the window manager gives it to a new window; none when it does not appear.
std::unique_ptr<Program> covering_window(const TempFolder& home, const std::string& title);
// Asks the window manager to close the window with X id `id`, as its close button or shortcut
// does (_NET_CLOSE_WINDOW), without depending on which window has the keyboard.
bool close_through_window_manager(const std::string& id);

}
