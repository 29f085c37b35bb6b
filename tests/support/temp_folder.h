#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace vorn::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "vorn-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(path_) / name; }

    // The names of the folder's entries.
    std::set<std::string> names() const;
    // Writes `name` inside the folder with `content`.
    void touch(const std::string& name, const std::string& content = "") const;

private:
    std::string path_;
};

}
