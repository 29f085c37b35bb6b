#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "framework/invoke.h"

namespace vorn::kiln {

// Reads a plugin command's argument object; rejects the call and answers nullopt when the
// text is not a JSON object.
std::optional<nlohmann::json> read_args(const Invoke& invoke);

// A string member, or nullopt after rejecting the call with the invalid-argument error.
std::optional<std::string> string_arg(const Invoke& invoke, const nlohmann::json& args, const char* key);

// The window a command names by its "label" argument, else the caller's own window.
std::optional<Window> target_window(const Invoke& invoke, const nlohmann::json& args);

}
