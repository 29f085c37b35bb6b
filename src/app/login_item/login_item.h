#pragma once
#include <string>

#include "util/result.h"

namespace vorn::login_item {

// Brings the autostart entry in line with `launch_at_login`, once per start: written when the
// switch is on and the text differs, removed when it is off. Failures are logged; the start
// goes on.
void sync_login_item(const std::string& identifier, const std::string& name, bool launch_at_login);

// The same with the running executable's path (or why it could not be found) given.
void sync_login_item(const Result<std::string>& executable, const std::string& identifier, const std::string& name,
                     bool launch_at_login);

}
