#pragma once
#include <string>

namespace vorn::test {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces the file's content with `text`, making the folders above it as needed.
void write_file(const std::string& path, const std::string& text);

}
