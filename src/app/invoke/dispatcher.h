#pragma once
#include "framework/command_args.h"
#include "framework/invoke.h"

namespace vorn::invoke {

// The one command handler of the application: answers the thirteen page commands and reports
// every other name as not handled (the framework then answers "not found"). An argument that
// cannot be read is answered with the framework's invalid-argument error before the command
// runs; only `download_file` then goes on in a task of the runtime's pool.
bool invoke_handler(const kiln::Invoke& call);

// The application's commands, in the order their names are compared.
const kiln::CommandTable& app_command_table();

}
