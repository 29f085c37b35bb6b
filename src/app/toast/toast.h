#pragma once
#include <optional>
#include <string>

#include "util/result.h"

namespace vorn::toast {

// A window's page, as far as toasts need it: evaluate a script without waiting for it. Callable
// from any thread; an error only when the evaluation could not be dispatched.
class ScriptTarget {
public:
    virtual ~ScriptTarget() = default;
    virtual Status evaluate_script(const std::string& script) = 0;
};

// "vornToast(<message>);" or, with an action, "vornToast(<message>, <action>);", each argument a
// JSON string literal.
std::string toast_script(const std::string& message, const std::optional<std::string>& action = std::nullopt);

// Shows a message in the page; a failure to dispatch is only logged.
void show_toast(ScriptTarget& window, const std::string& message);

// Shows a message whose click runs the page command `action`; a failure to dispatch is only logged.
void show_toast(ScriptTarget& window, const std::string& message, const std::string& action);

}
