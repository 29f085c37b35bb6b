/*
 * Turns the configured download_dir setting into an absolute folder path, and for get_download_dir
 * also creates it. An empty setting takes the user's download folder, "~" and "~/path" resolve
 * against the home folder, and anything else must already be absolute. The system UserFolders
 * answer through GLib and are built once.
 */
#include "app/download/download_dir.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace vorn::download {

namespace {
Result<std::string> glib_home() {
    const char* home = g_get_home_dir();
    if (!home || !*home) return Err{"Cannot resolve the user's home directory"};
    return std::string(home);
}

// XDG's download folder; without a configured one, "Downloads" in the home folder.
Result<std::string> glib_downloads() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return std::string(dir);
    auto home = glib_home();
    if (!home.ok()) return Err{"Cannot resolve the user's download directory"};
    return *home + "/Downloads";
}

Result<std::string> under_home(const std::string& configured, const UserFolders& folders) {
    auto home = folders.home();
    if (!home.ok()) return Err{"Cannot resolve the app user's home directory"};
    // Only "~" or "~/..." arrive here: "~/dl/x" leaves "dl/x", while "~" (size 1) leaves nothing
    // and yields the home folder itself.
    const std::string remainder = configured.size() > 2 ? configured.substr(2) : "";
    // A tail such as "/tmp" from "~//tmp" is refused rather than joined.
    if (remainder.starts_with('/')) return Err{"Download directory after ~/ must be relative to the home directory"};
    if (remainder.empty()) return home;
    std::string folder = *home;
    if (!folder.ends_with('/')) folder += '/';
    return folder + remainder;
}

Result<std::string> configured_folder(const std::string& configured, const UserFolders& folders) {
    if (configured.empty()) return folders.downloads();
    auto folder = configured == "~" || configured.starts_with("~/") ? under_home(configured, folders)
                                                                    : Result<std::string>(configured);
    if (!folder.ok()) return folder;
    // Checked after ~ expansion, so a home folder that is relative or empty fails here too; NUL
    // bytes are refused because file-system calls cannot carry them.
    if (folder->empty() || !folder->starts_with('/') || folder->find('\0') != std::string::npos)
        return Err{"Download directory must be an absolute path or ~/path"};
    return folder;
}

Result<std::string> created(std::string folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories reports no error when the path already exists as a file, so is_directory
    // turns that case into not_a_directory; an error from is_directory itself is kept.
    if (!error && !std::filesystem::is_directory(folder, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error) return Err{"Cannot create download directory " + folder + ": " + error.message()};
    return folder;
}
}

const UserFolders& system_user_folders() {
    static const UserFolders folders{glib_home, glib_downloads};
    return folders;
}

Result<std::string> locate_download_dir(const std::optional<std::string>& configured, const UserFolders& folders) {
    if (!configured) return Err{"Missing app download configuration"};
    return configured_folder(*configured, folders);
}

Result<std::string> get_download_dir(const std::optional<std::string>& configured, const UserFolders& folders) {
    auto folder = locate_download_dir(configured, folders);
    if (!folder.ok()) return folder;
    return created(std::move(folder).value());
}

}
