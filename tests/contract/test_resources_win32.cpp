/*
 * Opens the probe executable as a data file and looks its resources up through the Win32 resource
 * calls, so none of its code runs. The fixture loads the module before a test and frees it
 * afterwards, and the manifest and icon tests read through that handle. The version test also
 * works from the path, because the version API opens the file itself.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

// The resources of ZorvDeployTool.exe (src/app/windows), linked into a probe
// program of their own and read back as Windows reads them.

namespace {

// RT_MANIFEST and RT_GROUP_ICON follow the UNICODE setting; these do not.
const LPCWSTR kManifest = MAKEINTRESOURCEW(24);
const LPCWSTR kGroupIcon = MAKEINTRESOURCEW(14);

std::wstring probePath()
{
    const std::string path = contract::programDir() + "/zorv_resource_probe.exe";
    // A source length of -1 counts the terminating null too: "a.exe" gives 6. The resize below
    // drops that extra character.
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

class Resources : public testing::Test
{
protected:
    void SetUp() override
    {
        m_module = LoadLibraryExW(probePath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr);
    }
    // Runs even when the assertion in SetUp failed, hence the null check.
    void TearDown() override
    {
        if (m_module)
            FreeLibrary(m_module);
    }

    // A resource has no terminator, so its length comes from SizeofResource. A missing resource
    // gives an empty string.
    std::string resourceText(LPCWSTR type, LPCWSTR name)
    {
        const HRSRC info = FindResourceW(m_module, name, type);
        if (!info)
            return {};
        const HGLOBAL data = LoadResource(m_module, info);
        const auto *bytes = static_cast<const char *>(LockResource(data));
        return bytes ? std::string(bytes, SizeofResource(m_module, info)) : std::string();
    }

    HMODULE m_module = nullptr;
};

// The last parameter carries the address of the caller's counter; returning TRUE keeps the
// enumeration going.
BOOL CALLBACK countManifest(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count)
{
    ++*reinterpret_cast<int *>(count);
    return TRUE;
}

} // namespace

TEST_F(Resources, ManifestAsksForAdministratorRights)
{
    const std::string manifest = resourceText(kManifest, MAKEINTRESOURCEW(1));
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
    // A second manifest (the toolchain's default one) would leave it to chance which one counts.
    int manifests = 0;
    EnumResourceNamesW(m_module, kManifest, countManifest, reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1);
}

TEST_F(Resources, VersionIs1_0_1_0020)
{
    const std::wstring path = probePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::string block(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    // MAKELONG takes the low word first: (0, 1) is 1.0 and (20, 1) is 1.20. The number 20 loses
    // the zeros that the text form "0020" keeps.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(20, 1));

    for (const wchar_t *key :
         {L"\\StringFileInfo\\040904b0\\FileVersion", L"\\StringFileInfo\\040904b0\\ProductVersion"}) {
        wchar_t *text = nullptr;
        ASSERT_TRUE(VerQueryValueW(block.data(), key, reinterpret_cast<void **>(&text), &length));
        EXPECT_EQ(std::wstring(text), L"1.0.1.0020");
    }
}

TEST_F(Resources, CarriesTheApplicationIcon)
{
    EXPECT_NE(FindResourceW(m_module, L"IDI_ICON1", kGroupIcon), nullptr);
}
