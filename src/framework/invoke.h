#pragma once
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/window.h"

namespace vorn::kiln {

// Settles the page's promise exactly once, from any thread.
class Responder {
public:
    using Reply = std::function<void(bool ok, std::string payload)>;
    explicit Responder(Reply reply);

    // `json` is the JSON text of the result ("null" for none).
    void resolve(std::string json) const;
    void reject(std::string message) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One command call from a page.
struct Invoke {
    App app;
    Window window;
    std::string command;
    std::string args;    // JSON text of the argument object
    std::string origin;  // the address of the page that called
    Responder responder;
};

// The framework's errors for calls nobody can answer.
std::string command_not_found(const std::string& command);
std::string invalid_args(const std::string& command, const std::string& key, const std::string& cause);

}
