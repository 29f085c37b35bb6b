/*
 * Reads and writes whole files as raw bytes for tests; writing first creates any missing parent
 * folders, ignoring failure there, then truncates and replaces the file.
 */
#include "file_text.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::test {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const std::string& path, const std::string& text) {
    auto folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}
