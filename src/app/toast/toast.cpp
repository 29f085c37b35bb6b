/*
 * Builds a vornToast call for the page and sends it through a ScriptTarget, logging dispatch
 * failures instead of returning them.
 */
#include "app/toast/toast.h"

#include <nlohmann/json.hpp>

#include "util/log.h"

namespace vorn::toast {

namespace {
std::string string_literal(const std::string& text) {
    // The JSON dump escapes quotes and backslashes, so a message like a"b cannot end the literal
    // early; invalid UTF-8 becomes the replacement character instead of throwing.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void evaluate_logged(ScriptTarget& window, const std::string& script) {
    if (auto status = window.evaluate_script(script); !status.ok()) log_line("Failed to show toast: " + status.error());
}
}

std::string toast_script(const std::string& message, const std::optional<std::string>& action) {
    std::string script = "vornToast(" + string_literal(message);
    if (action) script += ", " + string_literal(*action);
    return script + ");";
}

void show_toast(ScriptTarget& window, const std::string& message) { evaluate_logged(window, toast_script(message)); }

void show_toast(ScriptTarget& window, const std::string& message, const std::string& action) {
    evaluate_logged(window, toast_script(message, action));
}

}
