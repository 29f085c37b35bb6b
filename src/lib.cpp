/*
 * Defines vorn::run, which ends the process with exit status 0 at once and ignores its arguments.
 */
#include "lib.h"

#include <cstdlib>

namespace vorn {
void run(int, char**) { std::exit(0); }
}
