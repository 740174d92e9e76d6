#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// How SystemUtils::isProcessRunning looks: the bare file name, letter case ignored.
bool isRunning(const std::string &name)
{
    const auto names = platform::processExecutableNames();
    return names && std::any_of(names->begin(), names->end(),
                                [&](const std::string &n) { return lower(n) == lower(name); });
}

std::string helper()
{
    return contract::programDir() + "/" + contract::programFile("contract_helper");
}

class Processes : public testing::Test
{
protected:
    void SetUp() override { m_dir = contract::makeTempDir("zorv-processes"); }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::u8path(m_dir), error);
    }

    std::string m_dir;
};

} // namespace

TEST_F(Processes, RenamedProgramIsFoundByNameIgnoringCase)
{
    const std::string fileName = "ZorvContract_Probe.EXE";
    const std::string copy = m_dir + "/" + fileName;
    ASSERT_TRUE(contract::copyFile(helper(), copy));
    ASSERT_FALSE(isRunning(fileName));

    contract::ChildProcess child;
    ASSERT_TRUE(child.start(copy, {}));
    EXPECT_TRUE(contract::waitFor([&] { return isRunning("zorvcontract_probe.exe"); }, 10s));
    // Part of a name, or a longer name, is another program.
    EXPECT_FALSE(isRunning("ZorvContract_Probe"));
    EXPECT_FALSE(isRunning("ZorvContract_Probe.EXE.bak"));

    child.closeInput();
    EXPECT_EQ(child.waitForExit(10s), 0);
    EXPECT_TRUE(contract::waitFor([&] { return !isRunning(fileName); }, 10s));
}

TEST_F(Processes, SnapshotHoldsBareFileNames)
{
    const auto names = platform::processExecutableNames();
    ASSERT_TRUE(names.has_value());
    ASSERT_FALSE(names->empty());
    // Linux kernel threads have names like "kworker/0:1", which are no paths.
    for (const std::string &name : *names) {
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name.front(), '/') << name;
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    }
    EXPECT_TRUE(isRunning(contract::programFile("contract_tests")));
}

// Wine grants the request for any live process; Windows itself refuses it
// when the caller does not own the foreground. The Linux stand-in has
// nothing to grant.
TEST_F(Processes, ForegroundIsGrantedToAStartedProcessOnly)
{
    if (!platform::pathsHaveDriveLetters())
        GTEST_SKIP() << "any process may raise its own windows on Linux: the stand-in grants nothing";
    contract::ChildProcess child;
    ASSERT_TRUE(child.start(helper(), {}));
    EXPECT_TRUE(platform::allowSetForeground(child.id()));
    EXPECT_FALSE(platform::allowSetForeground(0));
    EXPECT_FALSE(platform::allowSetForeground(-1));
    // 0xFFFFFFFF is ASFW_ANY: every process would get the foreground.
    EXPECT_FALSE(platform::allowSetForeground(0xFFFFFFFFLL));
    child.closeInput();
    EXPECT_EQ(child.waitForExit(10s), 0);
}

// Command-line mode attaches to the console of its parent; output that the
// parent sent to a file must still arrive there.
TEST_F(Processes, ConsoleKeepsRedirectedOutput)
{
    const std::string output = m_dir + "/helper-output.txt";
    contract::ChildProcess child;
    ASSERT_TRUE(
        child.start(helper(), {"--console", "zorv-marker"}, contract::ChildProcess::Output::ToFile, output));
    EXPECT_EQ(child.waitForExit(30s), 0);
    const std::string written = contract::readFile(output);
    EXPECT_NE(written.find("out:zorv-marker"), std::string::npos) << written;
    EXPECT_NE(written.find("err:zorv-marker"), std::string::npos) << written;
}

// Started from Explorer, the installer has no standard handles at all. Under
// Wine without a display the console it gets cannot be read back, so this
// only shows that attaching and writing succeed.
TEST_F(Processes, ConsoleWithoutStandardHandles)
{
    if (!platform::pathsHaveDriveLetters())
        GTEST_SKIP() << "a Linux process always has its parent's terminal or streams";
    contract::ChildProcess child;
    ASSERT_TRUE(child.start(helper(), {"--console", "zorv-marker"}, contract::ChildProcess::Output::None));
    EXPECT_EQ(child.waitForExit(30s), 0);
}
