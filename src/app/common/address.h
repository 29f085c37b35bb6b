#pragma once
#include <optional>
#include <string>

namespace vorn {
// The host of an absolute address, none when it has no host or does not parse.
std::optional<std::string> host_of(const std::string& url);
}
