#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

// The runner knows what the system should answer (the Wine prefix's layout,
// or the folders it set up for the Linux stand-in) and passes it in
// ZORV_CONTRACT_* variables; the user name it picks is not ASCII.

namespace {

std::string required(const char *name)
{
    const std::string value = contract::env(name);
    if (value.empty())
        ADD_FAILURE() << name << " is not set: run the suite through tests/contract/run-contract.sh";
    return value;
}

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

bool equalIgnoringAsciiCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

TEST(Environment, ShellFoldersInContractForm)
{
    const std::string roaming = platform::shellFolder(platform::ShellFolder::RoamingAppData);
    const std::string programFiles = platform::shellFolder(platform::ShellFolder::ProgramFiles);
    EXPECT_EQ(roaming, required("ZORV_CONTRACT_ROAMING_APPDATA"));
    EXPECT_EQ(programFiles, required("ZORV_CONTRACT_PROGRAM_FILES"));
    for (const std::string &folder : {roaming, programFiles}) {
        EXPECT_EQ(folder.find('\\'), std::string::npos) << folder;
        if (platform::pathsHaveDriveLetters()) {
            EXPECT_TRUE(folder.size() > 3 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
                        folder[1] == ':' && folder[2] == '/')
                << folder;
        } else {
            EXPECT_EQ(folder.front(), '/') << folder;
        }
    }
}

TEST(Environment, ConsoleUserInUtf8)
{
    EXPECT_EQ(platform::consoleUserName(), required("ZORV_CONTRACT_CONSOLE_USER"));
}

// The console-user mapping replaces the third component of a path whose
// second one is the profiles folder; on Windows the roaming folder of the
// user at the console must have that shape. The Linux stand-in keeps its
// data below the XDG folder instead, which the runner moves elsewhere.
TEST(Environment, RoamingFolderLiesInTheConsoleUsersProfile)
{
    if (!platform::pathsHaveDriveLetters())
        GTEST_SKIP() << "the Linux stand-in's data folder is not below the profiles folder";
    const std::vector<std::string> parts =
        components(platform::shellFolder(platform::ShellFolder::RoamingAppData));
    ASSERT_GE(parts.size(), 3u);
    // Windows says "Users", Wine "users"; the mapping ignores case.
    EXPECT_TRUE(equalIgnoringAsciiCase(parts[1], platform::profilesFolderName())) << parts[1];
    EXPECT_EQ(parts[2], platform::consoleUserName());
}

// The runner runs this case once more under a Chinese locale.
TEST(Environment, LanguageFollowsTheUserLocale)
{
    const std::string expected = required("ZORV_CONTRACT_PRIMARY_LANGUAGE");
    ASSERT_FALSE(expected.empty());
    constexpr std::uint16_t primaryLanguageMask = 0x3ff;
    EXPECT_EQ(platform::userDefaultLanguageId() & primaryLanguageMask, std::stoul(expected, nullptr, 0));
}
