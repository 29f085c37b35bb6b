#pragma once
#include <string_view>
#include <vector>

#include "framework/command_args.h"
#include "framework/invoke.h"

namespace vorn::invoke {

// The one command handler of the application: answers the thirteen page commands and reports
// every other name as not handled (the framework then answers "not found"). An argument that
// cannot be read is answered with the framework's invalid-argument error before the command
// runs.
bool invoke_handler(const kiln::Invoke& call);

// The application's commands, in the order their names are compared.
const kiln::CommandTable& app_command_table();

// The names invoke_handler answers.
std::vector<std::string_view> command_names();

}
