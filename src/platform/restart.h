#pragma once
#include "util/result.h"

namespace vorn::platform {

// Replaces this process with a fresh start of the same executable and arguments. Returns only
// when that could not be done.
Status restart_process();

}
