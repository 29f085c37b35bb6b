/*
 * Makes a uniquely named folder under the system temporary folder with g_mkdtemp, which fills in
 * the XXXXXX suffix, and removes it with its contents on destruction, ignoring errors.
 */
#include "temp_folder.h"

#include <glib.h>

#include "file_text.h"

namespace vorn::test {

TempFolder::TempFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // Left empty when the folder cannot be made, so that nothing else is ever removed.
    if (g_mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::set<std::string> TempFolder::names() const {
    std::set<std::string> names;
    // Only the direct entries, by file name, kept sorted by the set.
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.insert(entry.path().filename());
    return names;
}

void TempFolder::touch(const std::string& name, const std::string& content) const { write_file(file(name), content); }

}
