#pragma once
#include <memory>
#include <string>

#include "framework/app.h"
#include "framework/window.h"
#include "util/result.h"

namespace vorn::kiln {

// Settles the page's promise exactly once, from any thread.
class Responder {
public:
    using Reply = std::function<void(bool ok, std::string payload)>;
    explicit Responder(Reply reply);

    // `json` is the JSON text of the result ("null" for none).
    void resolve(std::string json) const;
    void reject(std::string message) const;
    // Resolves with null on success, else rejects with the error.
    void answer(const Status& status) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The document that sent a call across the bridge, as the web process recorded it when the
// document was created. Nothing the page does later changes it.
struct Caller {
    std::string address;  // the document's address
    std::string origin;   // its serialized security origin; "null" when opaque
    bool main_frame = false;
    bool current = false;  // its frame's current document, not leaving

    // A document that may be trusted with anything: its frame still shows it and its origin is
    // not opaque (sandboxed frames, data: documents). What other documents do does not count:
    // document.domain changes nothing, so no other site's document reaches its functions.
    bool trusted() const { return current && !origin.empty() && origin != "null"; }
};

// One command call from a page.
struct Invoke {
    App app;
    Window window;
    std::string command;
    std::string args;  // JSON text of the argument object
    Caller caller;
    Responder responder;
};

// The framework's errors for calls nobody can answer.
std::string command_not_found(const std::string& command);
std::string invalid_args(const std::string& command, const std::string& key, const std::string& cause);

}
