/*
 * Checks how the platform layer lists drives and reports free space. Drive roots must end in a
 * slash and have the platform's form, and at least one fixed drive must exist. Free space must be
 * found for a directory however its path ends, and must be absent, not zero, for a path that does
 * not exist.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace {

// Accepts exactly the form "C:/". The cast is needed because isalpha() is undefined for negative
// char values.
bool isDriveRoot(const std::string &root)
{
    return root.size() == 3 && std::isalpha(static_cast<unsigned char>(root[0])) && root[1] == ':' &&
           root[2] == '/';
}

} // namespace

TEST(Disks, FixedDrivesAndTheirFreeSpace)
{
    const std::vector<platform::Drive> drives = platform::drives();
    ASSERT_FALSE(drives.empty());
    int fixed = 0;
    for (const platform::Drive &drive : drives) {
        ASSERT_FALSE(drive.root.empty());
        EXPECT_EQ(drive.root.back(), '/') << drive.root;
        if (platform::pathsHaveDriveLetters()) {
            EXPECT_TRUE(isDriveRoot(drive.root)) << drive.root;
        } else {
            EXPECT_EQ(drive.root.front(), '/') << drive.root;
        }
        // Other types, such as an empty optical drive, may have no free space to report.
        if (drive.type != platform::DriveType::Fixed)
            continue;
        ++fixed;
        EXPECT_TRUE(platform::freeBytesAvailable(drive.root).has_value()) << drive.root;
    }
    EXPECT_GT(fixed, 0);
}

TEST(Disks, FreeSpaceOfAnExistingDirectory)
{
    // The non-ASCII name shows that the path is taken as UTF-8.
    const std::string dir = contract::makeTempDir("zorv-free-späce-空间");
    // The callers append the native separator to the directory.
    const char separator = platform::pathsHaveDriveLetters() ? '\\' : '/';
    for (const std::string &path : {dir, dir + "/", dir + separator}) {
        const std::optional<std::uint64_t> free = platform::freeBytesAvailable(path);
        ASSERT_TRUE(free.has_value()) << path;
        EXPECT_GT(*free, 0u) << path;
    }
    std::filesystem::remove_all(std::filesystem::u8path(dir));
}

// SystemUtils turns "nothing" into 0 bytes, which fails every space check.
TEST(Disks, MissingDirectoryGivesNothing)
{
    const std::string dir = contract::makeTempDir("zorv-free-missing");
    EXPECT_FALSE(platform::freeBytesAvailable(dir + "/no such folder/below/"));
    EXPECT_FALSE(platform::freeBytesAvailable(""));
    std::filesystem::remove_all(std::filesystem::u8path(dir));
}
