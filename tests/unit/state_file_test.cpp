/*
 * read_state_file returns the text of a regular file no larger than the given byte limit, an empty
 * optional when the file does not exist, and otherwise an error made of the path followed by the
 * reason. The test sets up one path for each outcome in a temporary folder, including a FIFO and a
 * folder, and then checks the device /dev/zero, all against a limit of 64 bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_folder.h"
#include "util/state_file.h"

using vorn::read_state_file;
using vorn::test::TempFolder;

TEST(StateFile, ReadsSmallRegularFilesAndRefusesEverythingElseWithoutWaiting) {
    TempFolder dir;
    dir.touch("small.txt", "12,34,56");
    // 65 bytes is one over the limit of 64 used below, so this file checks the size bound at its
    // edge.
    dir.touch("large.txt", std::string(65, 'x'));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would never return
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);

    auto small = read_state_file(dir / "small.txt", 64);
    ASSERT_TRUE(small.ok()) << small.error();
    EXPECT_EQ(*small, std::optional<std::string>("12,34,56"));

    auto missing = read_state_file(dir / "missing.txt", 64);
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, std::nullopt);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"fifo", " is not a regular file"},
        {"folder", " is not a regular file"},
        {"large.txt", " is larger than 64 bytes"},
    };
    for (const auto& [name, reason] : refused) {
        auto read = read_state_file(dir / name, 64);
        ASSERT_FALSE(read.ok()) << name;
        EXPECT_EQ(read.error(), (dir / name).string() + reason);
    }
    // /dev/zero is a character device that never ends, so it is refused as not regular rather than
    // read up to the limit.
    auto device = read_state_file("/dev/zero", 64);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error(), "/dev/zero is not a regular file");
}
