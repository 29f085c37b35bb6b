#pragma once
#include <string_view>
#include <vector>

#include "framework/invoke.h"

namespace vorn::invoke {

// The one command handler of the application: answers the thirteen page commands and reports
// every other name as not handled (the framework then answers "not found"). An argument that
// cannot be read is answered with the framework's invalid-argument error before the command
// runs; `download_file` and `update_theme_mode` read theirs at the start of their task.
bool invoke_handler(const kiln::Invoke& call);

// The names invoke_handler answers.
std::vector<std::string_view> command_names();

}
