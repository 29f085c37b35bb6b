#pragma once

namespace vorn {
// The program's entry: starts the application and never returns.
[[noreturn]] void run(int argc, char** argv);
}
