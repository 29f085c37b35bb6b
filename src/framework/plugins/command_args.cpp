/*
 * Helpers that plugin commands use to read their JSON arguments. When a helper fails, it has
 * already rejected the call through the responder and returns nullopt, so the command only needs
 * to return.
 */
#include "framework/plugins/command_args.h"

namespace vorn::kiln {

std::optional<nlohmann::json> read_args(const Invoke& invoke) {
    // Parsing with exceptions off gives a discarded value for text that does not parse, rather
    // than throwing.
    auto args = nlohmann::json::parse(invoke.args, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        invoke.responder.reject(invalid_args(invoke.command, "args", "expected an object"));
        return std::nullopt;
    }
    return args;
}

std::optional<std::string> string_arg(const Invoke& invoke, const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        // A missing key and a key of the wrong type get different messages.
        invoke.responder.reject(invalid_args(invoke.command, key, it == args.end() ? "missing required key " + std::string(key) : "expected a string"));
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<Window> target_window(const Invoke& invoke, const nlohmann::json& args) {
    auto it = args.find("label");
    // A label that is absent or not a string falls back to the caller's window; only a label that
    // names no window is rejected.
    if (it == args.end() || !it->is_string()) return invoke.window;
    auto window = invoke.app.get_window(it->get<std::string>());
    if (!window) invoke.responder.reject("window not found");
    return window;
}

}
