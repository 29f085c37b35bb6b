#include "framework/bridge.h"

#include <atomic>

#include "framework/app_core.h"
#include "framework/main_thread.h"

namespace vorn::kiln {

struct Responder::State {
    Reply reply;
    std::atomic<bool> settled{false};
};

Responder::Responder(Reply reply) : state_(std::make_shared<State>()) { state_->reply = std::move(reply); }

void Responder::resolve(std::string json) const {
    if (state_->settled.exchange(true)) return;
    auto state = state_;
    post_to_main([state, json = std::move(json)]() mutable { state->reply(true, std::move(json)); });
}

void Responder::reject(std::string message) const {
    if (state_->settled.exchange(true)) return;
    auto state = state_;
    post_to_main([state, message = std::move(message)]() mutable { state->reply(false, std::move(message)); });
}

std::string command_not_found(const std::string& command) { return "command " + command + " not found"; }

std::string invalid_args(const std::string& command, const std::string& key, const std::string& cause) {
    return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

void dispatch_command(const std::shared_ptr<WindowCore>& window, const std::string& command, const std::string& args,
                      const std::string& url, Responder responder) {
    auto app = window->app.lock();
    if (!app) return responder.reject("the application is gone");
    if (app->acl && app->known_commands.contains(command)) {
        if (auto allowed = app->acl->check(window->options.label, url, command); !allowed)
            return responder.reject(allowed.error());
    }
    Invoke invoke{app->handle(), Window(window), command, args, url, responder};
    constexpr std::string_view prefix = "plugin:";
    if (command.starts_with(prefix)) {
        auto bar = command.find('|');
        if (bar != std::string::npos) {
            auto name = command.substr(prefix.size(), bar - prefix.size());
            auto inner = command.substr(bar + 1);
            for (auto& plugin : app->plugins)
                if (plugin->name() == name && plugin->handle(inner, invoke)) return;
        }
        return responder.reject(command_not_found(command));
    }
    if (app->hooks.invoke && app->hooks.invoke(invoke)) return;
    responder.reject(command_not_found(command));
}

}
