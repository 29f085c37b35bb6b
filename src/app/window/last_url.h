#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace vorn::window {

// No real address comes near this; a longer text in the file is damage, or a page's doing.
constexpr std::size_t kLastUrlLimit = 64 * 1024;

// An http or https address read the way the URL standard reads it (leading and trailing
// spaces and control characters dropped); none for anything else, for a text longer than
// kLastUrlLimit and for one holding a NUL.
std::optional<std::string> parse_web_address(std::string_view text);

// The main window's remembered address from "last-url.txt", with its log lines. At most
// kLastUrlLimit bytes are read; a longer file, and anything that is not a regular file, is
// unreadable.
std::optional<std::string> read_last_url(const kiln::App& app);

// Writes the main window's address to "last-url.txt"; an address the reader would refuse
// removes the file instead, so that the configured address loads next time.
void save_last_url(const kiln::App& app);

}
