#include "app/startup/webext_location.h"

#include <filesystem>

// The build says where it puts the program and its module, and where installing puts the module
// relative to the program.
#if !defined(VORN_BUILD_BINDIR) || !defined(VORN_BUILD_WEBEXT_DIR) || !defined(VORN_WEBEXT_FROM_BINDIR)
#error "the build must name the program's folder and its web-process module's folders"
#endif

namespace vorn::startup {

std::string program_webext_dir() {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    auto folder = program.parent_path();
    if (std::filesystem::equivalent(folder, VORN_BUILD_BINDIR, error)) return VORN_BUILD_WEBEXT_DIR;
    return (folder / VORN_WEBEXT_FROM_BINDIR).lexically_normal().string();
}

}
