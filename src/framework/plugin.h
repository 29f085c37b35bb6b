#pragma once
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/window.h"

namespace vorn::kiln {

struct Invoke;

// A unit of framework behaviour with optional commands "plugin:<name>|<command>".
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    virtual void setup(App) {}
    // Answers a command addressed to this plugin; false when it has no such command.
    virtual bool handle(const std::string& command, const Invoke&) { return false; }
    // The commands `handle` answers, without the "plugin:<name>|" prefix.
    virtual std::vector<std::string> commands() const { return {}; }
    virtual void on_window_created(Window) {}
    virtual void on_window_event(Window, const WindowEvent&) {}
    virtual void on_run_event(App, const RunEvent&) {}
    // The program was started again while this instance runs.
    virtual void on_second_instance(App) {}
};

}
