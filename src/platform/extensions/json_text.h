#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace vorn::platform::extensions {

// JSON text that never throws: bytes that are not UTF-8 (a folder name, a title) become U+FFFD.
inline std::string dump_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}
