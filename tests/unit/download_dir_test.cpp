/*
 * Checks get_download_dir against a UserFolders whose home and default download folder lie inside
 * a temporary folder, so each resolved path can be predicted and looked for on disk. The cases
 * cover accepted forms, refused strings with their exact messages, creation failures, recreation
 * of a removed folder, and the real system folders.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/download/download_dir.h"
#include "download_test_support.h"

using namespace vorn::download;
using vorn::test::TempFolder;

namespace {
// The lambdas capture the TempFolder by reference, so it must outlive every call that uses the
// result; the second callable answers the "Dl" folder that an empty setting resolves to.
UserFolders folders_in(const TempFolder& home) {
    return UserFolders{[&home]() -> vorn::Result<std::string> { return home.path(); },
                       [&home]() -> vorn::Result<std::string> { return home.file("Dl"); }};
}
}

TEST(DownloadDir, ResolvesAndCreatesEachForm) {
    TempFolder home;
    TempFolder other;
    const auto folders = folders_in(home);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", home / "Dl"},
        {"~", home.path()},
        {"~/", home.path()},
        {"~/Downloads/work", home / "Downloads/work"},
        {other / "a/b", other / "a/b"},
    };
    for (const auto& [configured, expected] : cases) {
        auto folder = get_download_dir(configured, folders);
        ASSERT_TRUE(folder.ok()) << configured << ": " << folder.error();
        EXPECT_EQ(*folder, expected) << configured;
        EXPECT_TRUE(std::filesystem::is_directory(expected)) << configured;
    }
}

TEST(DownloadDir, RefusesWhatIsNotAnAbsoluteFolder) {
    TempFolder home;
    const auto folders = folders_in(home);
    // The NUL case is built with length 8 so the byte stays inside the string instead of ending
    // it.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "Missing app download configuration"},
        {"~//etc", "Download directory after ~/ must be relative to the home directory"},
        {"Downloads", "Download directory must be an absolute path or ~/path"},
        {"./x", "Download directory must be an absolute path or ~/path"},
        {"~user/x", "Download directory must be an absolute path or ~/path"},
        {std::string("/tmp/a\0b", 8), "Download directory must be an absolute path or ~/path"},
    };
    for (const auto& [configured, expected] : cases) {
        auto folder = get_download_dir(configured, folders);
        ASSERT_FALSE(folder.ok()) << configured.value_or("(none)");
        EXPECT_EQ(folder.error(), expected);
    }
}

TEST(DownloadDir, ReportsFoldersThatCannotBeCreated) {
    TempFolder base;
    base.touch("file");
    // A regular file stands where a parent directory must be made, so creation fails with the
    // system's reason appended to the path.
    auto under_file = get_download_dir(base / "file/sub", folders_in(base));
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "Cannot create download directory " + base.file("file/sub") + ": Not a directory");

    auto is_file = get_download_dir(base / "file", folders_in(base));
    ASSERT_FALSE(is_file.ok());
    EXPECT_TRUE(is_file.error().starts_with("Cannot create download directory " + base.file("file") + ": "))
        << is_file.error();

    UserFolders no_home{[]() -> vorn::Result<std::string> { return vorn::Err{"no home"}; },
                        []() -> vorn::Result<std::string> { return vorn::Err{"no download folder"}; }};
    // A tilde form gets a fixed message when the home lookup fails, while the empty form passes
    // the download lookup's own error through unchanged.
    EXPECT_EQ(get_download_dir("~/x", no_home).error(), "Cannot resolve the app user's home directory");
    EXPECT_EQ(get_download_dir("", no_home).error(), "no download folder");
}

TEST(DownloadDir, RecreatesARemovedFolderEachTime) {
    TempFolder home;
    const auto folders = folders_in(home);
    ASSERT_TRUE(get_download_dir("~/gone", folders).ok());
    std::filesystem::remove(home / "gone");
    // The folder is created on every call, not remembered, so a removal between calls does not
    // cause a failure.
    ASSERT_TRUE(get_download_dir("~/gone", folders).ok());
    EXPECT_TRUE(std::filesystem::is_directory(home / "gone"));
}

TEST(DownloadDir, SystemFoldersFallBackToDownloadsInTheHome) {
    auto folder = system_user_folders().downloads();
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_TRUE(folder->starts_with('/'));
    // The exact fallback path is checked only when GLib reports no special download directory.
    if (!g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        EXPECT_EQ(*folder, std::string(g_get_home_dir()) + "/Downloads");
    }
}
