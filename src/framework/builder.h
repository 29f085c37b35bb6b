#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "framework/app_core.h"
#include "framework/plugin.h"
#include "util/result.h"

namespace vorn::kiln {

class Application;

// Collects hooks and plugins in the order they are registered, then builds the application.
class Builder {
public:
    Builder();

    Builder& on_web_process_terminated(WebProcessTerminatedHook hook);
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& on_page_load(PageLoadHook hook);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);
    // A reply channel that page scripts in every frame reach as __KILN_CHANNELS__[name].
    Builder& channel(std::string name, ChannelHandler handler);
    // With access rules, a page may call only what they grant it; without (a bare test
    // application), every command is open.
    Builder& access_control(std::shared_ptr<Acl> acl);
    // The folder WebKit loads the web-process extension from; build() fails when it is missing.
    Builder& web_extensions_dir(std::string dir);

    Result<Application> build(AppInfo info);

private:
    std::shared_ptr<AppCore> core_;
};

class Application {
public:
    explicit Application(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    // How long the pool's queued tasks may take to finish once the event loop has ended.
    static constexpr std::chrono::milliseconds kFinishQueuedLimit{2000};

    // Runs the event loop until the application exits, then lets the pool's queued tasks finish
    // (kFinishQueuedLimit at most); answers the exit status. The command line
    // (argv[0] first) is GApplication's: --help, --version, and an unknown option is an error.
    int run(RunEventHook on_run_event, int argc = 0, char** argv = nullptr);
    App handle() const { return App(core_); }

private:
    std::shared_ptr<AppCore> core_;
};

}
