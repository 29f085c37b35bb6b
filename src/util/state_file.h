#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "util/result.h"

namespace vorn {

// Reads a small file the program keeps for itself, at most `limit` bytes. Nothing when it does not
// exist. Anything that is not a regular file (a FIFO, a device, a folder) is refused without being
// waited on, and so is a file longer than `limit`: a state file must never hold up a start.
Result<std::optional<std::string>> read_state_file(const std::string& path, std::size_t limit);

}
