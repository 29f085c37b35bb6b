// Reading an extension's files: inside its folder after links are resolved, regular files only.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/extensions/extension_files.h"
#include "program.h"

namespace vorn::platform::extensions {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

// read_inside resolves links before deciding, so a link is allowed only when its target lies
// inside the folder. A leading "/" and ".." steps that stay inside are read relative to the
// folder.
TEST(ExtensionFiles, OnlyRegularFilesInsideTheFolderAfterLinks) {
    TempFolder dir;
    std::string ext = dir.file("ext");
    fs::create_directories(ext + "/sub");
    test::write_file(ext + "/a.js", "inside");
    test::write_file(ext + "/sub/b.js", "nested");
    test::write_file(dir.file("secret.txt"), "outside");
    fs::create_symlink(dir.file("secret.txt"), ext + "/out.js");
    fs::create_symlink("../secret.txt", ext + "/relative-out.js");
    // This is a link to the parent folder, so any path through up/ resolves outside the extension.
    fs::create_symlink(dir.path(), ext + "/up");
    fs::create_symlink("sub/b.js", ext + "/in.js");
    // A pipe with no writer; the timing check below shows it is refused without blocking.
    ASSERT_EQ(mkfifo((ext + "/pipe.js").c_str(), 0600), 0);
    fs::create_directories(ext + "/folder.js");

    const std::pair<const char*, const char*> allowed[] = {
        {"a.js", "inside"}, {"sub/b.js", "nested"}, {"in.js", "nested"}, {"sub/../a.js", "inside"}, {"/a.js", "inside"}};
    for (const auto& [path, text] : allowed) {
        auto read = read_inside(ext, path);
        ASSERT_TRUE(read.ok()) << path << ": " << read.error();
        EXPECT_EQ(*read, text) << path;
    }
    const std::pair<const char*, const char*> refused[] = {{"out.js", "outside the extension"},
                                                           {"relative-out.js", "outside the extension"},
                                                           {"up/secret.txt", "outside the extension"},
                                                           {"../secret.txt", "outside the extension"},
                                                           {"pipe.js", "not a regular file"},
                                                           {"folder.js", "not a regular file"},
                                                           {"missing.js", nullptr}};
    auto started = std::chrono::steady_clock::now();
    // missing.js only has to fail; its message is not compared.
    for (const auto& [path, error] : refused) {
        auto read = read_inside(ext, path);
        ASSERT_FALSE(read.ok()) << path;
        if (error) {
            EXPECT_EQ(read.error(), error) << path;
        }
    }
    // The pipe nobody writes to is refused without waiting for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // The folder itself may be reached through a link.
    fs::create_symlink(ext, dir.file("linked"));
    // The folder path is resolved as well, so a linked folder still contains its own files.
    EXPECT_EQ(read_inside(dir.file("linked"), "in.js").value(), "nested");
}

// The size limit is inclusive: a 2048-byte file reads with a limit of 2048 and is refused at 2047.
TEST(ExtensionFiles, LargeFilesAreRefused) {
    TempFolder dir;
    test::write_file(dir.file("big"), std::string(2048, 'x'));
    EXPECT_EQ(read_regular_file(dir.file("big"), 2048).value().size(), 2048u);
    EXPECT_EQ(read_regular_file(dir.file("big"), 2047).error(), "the file is too large");
}

// folder_id takes the last path component. Valid UTF-8 comes back as it is, while invalid bytes
// become U+FFFD and the id goes on with "~" and eight more characters.
TEST(ExtensionFiles, TheIdIsTheFolderNameAsText) {
    EXPECT_EQ(folder_id("/x/notes-ext"), "notes-ext");
    EXPECT_EQ(folder_id("/x/caf\xc3\xa9"), "caf\xc3\xa9");
    // Not UTF-8: readable, and apart from a name that differs only in its bad bytes.
    std::string ff = folder_id(
                    "/x/ext\xff"
                    "bad"),
                fe = folder_id(
                    "/x/ext\xfe"
                    "bad");
    EXPECT_TRUE(
        ff.starts_with("ext\xef\xbf\xbd"
                       "bad~"))
        << ff;
    // Only the length is compared here: exactly eight characters follow "~".
    EXPECT_EQ(ff.size(), std::string("ext\xef\xbf\xbd"
                                     "bad~12345678")
                             .size());
    EXPECT_TRUE(g_utf8_validate(ff.c_str(), -1, nullptr));
    // Names that differ only in a bad byte (0xff vs 0xfe) get different ids. The parent folder (/x
    // vs /y) does not change the id.
    EXPECT_NE(ff, fe);
    EXPECT_EQ(ff, folder_id("/y/ext\xff"
                            "bad"));
}

}
}
