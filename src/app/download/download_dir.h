#pragma once
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace vorn::download {

// Where the user's folders are; the system one asks GLib, tests give their own.
struct UserFolders {
    std::function<Result<std::string>()> home;
    std::function<Result<std::string>()> downloads;
};
const UserFolders& system_user_folders();

// The folder downloads go to, created when missing. `configured` is the configured
// `download_dir` ("" for the user's download folder, "~", "~/path" or an absolute path), or
// nothing when the application configuration is not available.
Result<std::string> get_download_dir(const std::optional<std::string>& configured,
                                     const UserFolders& folders = system_user_folders());
// The same folder, neither created nor checked.
Result<std::string> locate_download_dir(const std::optional<std::string>& configured,
                                        const UserFolders& folders = system_user_folders());

}
