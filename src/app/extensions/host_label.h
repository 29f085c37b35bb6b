#pragma once
#include <string>

namespace vorn::extensions {

// The host of an extension's base address: the id itself when it is a valid DNS label of
// a-z, 0-9 and "-", else "x" and the hex of its first 28 bytes.
std::string host_label(const std::string& id);

}
