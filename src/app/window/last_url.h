#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace vorn {

// An http or https address read the way the URL standard reads it (leading and trailing
// spaces and control characters dropped); none for anything else.
std::optional<std::string> parse_web_address(std::string_view text);

// The main window's remembered address from "last-url.txt", with its log lines.
std::optional<std::string> read_last_url(const kiln::App& app);

// Writes the main window's address to "last-url.txt".
void save_last_url(const kiln::App& app);

}
