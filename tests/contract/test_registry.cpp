#include "support.h"

#include <gtest/gtest.h>

#include <chrono>

using platform::Hive;
using platform::RegistryValue;

namespace {

std::string hiveName(const testing::TestParamInfo<Hive> &info)
{
    return info.param == Hive::CurrentUser ? "CurrentUser" : "LocalMachine";
}

// Every test writes below a key of its own and removes it afterwards, so a
// Wine prefix kept between runs starts each run clean.
class Registry : public testing::TestWithParam<Hive>
{
protected:
    void SetUp() override
    {
        m_base = "Software\\ZorvContract\\run-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        m_key = m_base + "\\Zorv Rénder\\渲染";
    }
    void TearDown() override { contract::removeRegistryKey(GetParam(), m_base); }

    std::string m_base;
    std::string m_key;
};

} // namespace

TEST_P(Registry, TextAndNumbersKeepTheirType)
{
    const Hive hive = GetParam();
    const struct
    {
        const char *name;
        RegistryValue value;
    } values[] = {
        {"CID", RegistryValue::fromText("0123456789abcdef0123456789abcdef")},
        {"DisplayIcon", RegistryValue::fromText("C:\\Program Files\\Zorv\\Zorv Launcher\\ZorvLauncher.exe")},
        {"Ünïcödé 名前", RegistryValue::fromText("Zorv 渲染 — ü")},
        {"Empty", RegistryValue::fromText("")},
        {"Zuerst", RegistryValue::fromNumber(1)},
        {"Zero", RegistryValue::fromNumber(0)},
        {"Largest DWORD", RegistryValue::fromNumber(4294967295LL)},
        {"Beyond DWORD", RegistryValue::fromNumber(4294967296LL)},
        {"Negative", RegistryValue::fromNumber(-7)},
    };
    for (const auto &entry : values)
        ASSERT_TRUE(platform::writeRegistryValue(hive, m_key, entry.name, entry.value)) << entry.name;

    for (const auto &entry : values) {
        const auto read = platform::readRegistryValue(hive, m_key, entry.name);
        ASSERT_TRUE(read.has_value()) << entry.name;
        EXPECT_EQ(read->type, entry.value.type) << entry.name;
        if (entry.value.type == RegistryValue::Type::Text)
            EXPECT_EQ(read->text, entry.value.text) << entry.name;
        else
            EXPECT_EQ(read->number, entry.value.number) << entry.name;
    }
}

TEST_P(Registry, RewritingAValueReplacesItsType)
{
    const Hive hive = GetParam();
    ASSERT_TRUE(platform::writeRegistryValue(hive, m_key, "DisplayIcon", RegistryValue::fromNumber(5)));
    ASSERT_TRUE(platform::writeRegistryValue(hive, m_key, "DisplayIcon",
                                             RegistryValue::fromText("C:/Zorv/ZorvLauncher.exe")));
    const auto read = platform::readRegistryValue(hive, m_key, "DisplayIcon");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->type, RegistryValue::Type::Text);
    EXPECT_EQ(read->text, "C:/Zorv/ZorvLauncher.exe");
}

// "FirstInstall" counts by its presence whatever its type, while a path is
// taken only from a text value: a value of another type must be reported as
// present, and as Other.
TEST_P(Registry, ValueOfAnotherTypeIsPresentButOther)
{
    const Hive hive = GetParam();
    ASSERT_TRUE(contract::writeForeignValue(hive, m_key, "FirstInstall"));
    const auto read = platform::readRegistryValue(hive, m_key, "FirstInstall");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->type, RegistryValue::Type::Other);
    EXPECT_TRUE(read->text.empty());
}

TEST_P(Registry, MissingKeysAndValuesGiveNothing)
{
    const Hive hive = GetParam();
    EXPECT_FALSE(platform::readRegistryValue(hive, m_key, "CID"));
    ASSERT_TRUE(platform::writeRegistryValue(hive, m_key, "CID", RegistryValue::fromText("x")));
    EXPECT_FALSE(platform::readRegistryValue(hive, m_key, "cid-missing"));
    EXPECT_FALSE(platform::readRegistryValue(hive, m_key + "\\Deeper", "CID"));
}

TEST_P(Registry, OtherIsNeverWritten)
{
    const Hive hive = GetParam();
    EXPECT_FALSE(platform::writeRegistryValue(hive, m_key, "Blob", RegistryValue()));
    EXPECT_FALSE(platform::readRegistryValue(hive, m_key, "Blob"));
}

TEST_P(Registry, HivesAreSeparate)
{
    const Hive hive = GetParam();
    const Hive other = hive == Hive::CurrentUser ? Hive::LocalMachine : Hive::CurrentUser;
    ASSERT_TRUE(platform::writeRegistryValue(hive, m_key, "FirstInstall", RegistryValue::fromNumber(0)));
    EXPECT_TRUE(platform::readRegistryValue(hive, m_key, "FirstInstall"));
    EXPECT_FALSE(platform::readRegistryValue(other, m_key, "FirstInstall"));
}

// Wine lets any user write the machine hive, as does the Linux stand-in with
// its root moved into the runner's folder; on Windows itself the machine
// cases need an elevated test.
INSTANTIATE_TEST_SUITE_P(BothHives, Registry, testing::Values(Hive::CurrentUser, Hive::LocalMachine),
                         hiveName);
