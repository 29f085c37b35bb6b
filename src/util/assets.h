#pragma once
#include <optional>
#include <string_view>

// Files under assets/, compiled into the program; names are paths such as "config/vorn.json".
namespace vorn::assets {
std::optional<std::string_view> find(std::string_view name);
// Empty when the asset does not exist.
std::string_view text(std::string_view name);
}
