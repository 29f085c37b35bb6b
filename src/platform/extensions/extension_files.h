#pragma once
#include <string>

#include "util/result.h"

// Reading an extension's files: regular files only, bounded, never outside the extension folder
// (symbolic links resolved before the check), and never blocking on a pipe or device.
namespace vorn::platform::extensions {

// Larger files are refused: no extension file needs more.
inline constexpr size_t kMaxExtensionFile = 32u << 20;

// The file at `path` (a path inside `folder`, relative to it) after resolving every link.
Result<std::string> read_inside(const std::string& folder, const std::string& path);

// A regular file anywhere, bounded; a pipe, device or folder is refused without waiting.
Result<std::string> read_regular_file(const std::string& path, size_t limit = kMaxExtensionFile);

// The id the extension is known by everywhere: the folder's last path component when it is UTF-8;
// otherwise that name with U+FFFD for its invalid bytes, "~" and the first 8 hex digits of the
// SHA-256 of its bytes, so that two names that differ only in such bytes get two ids.
std::string folder_id(const std::string& folder);

}
