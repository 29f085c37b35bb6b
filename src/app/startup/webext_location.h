#pragma once
#include <string>

namespace vorn::startup {

// The folder of the program's web-process module: the one built beside the program when it runs
// from its build folder, else the one installed with it. Empty when the program cannot tell where
// it runs from.
std::string program_webext_dir();

}
