#include "platform.h"
#include "platform_win32_text.h"

#include <windows.h>

#include <shlobj.h>
#include <wtsapi32.h>

#include <cstdio>
#include <io.h>
#include <cwchar>

namespace platform {

namespace {

// A stream that the caller sent to a file or a pipe is left there: a script
// that captures the output of command-line mode must not lose it to the
// console.
bool isRedirected(DWORD stdHandle)
{
    const HANDLE handle = GetStdHandle(stdHandle);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

} // namespace

void attachConsole()
{
    const bool outRedirected = isRedirected(STD_OUTPUT_HANDLE);
    const bool errRedirected = isRedirected(STD_ERROR_HANDLE);
    if (outRedirected && errRedirected)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        AllocConsole();
    if (!outRedirected)
        std::freopen("CONOUT$", "w", stdout);
    if (!errRedirected)
        std::freopen("CONOUT$", "w", stderr);
}

bool standardErrorIsConsole()
{
    // The C runtime's descriptor, not the process's handle: attachConsole
    // reopens stderr on the console without changing the handle.
    return _isatty(_fileno(stderr)) != 0;
}

bool hasDisplay()
{
    return true;
}

std::string headlessQtPlatform()
{
    return {};
}

std::string shellFolder(ShellFolder folder)
{
    const int csidl = folder == ShellFolder::RoamingAppData ? CSIDL_APPDATA : CSIDL_PROGRAM_FILES;
    wchar_t path[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE))
        return {};
    return win32::contractPath(std::wstring(path, wcsnlen(path, MAX_PATH)));
}

bool pathsHaveDriveLetters()
{
    return true;
}

std::string profilesFolderName()
{
    return "Users";
}

std::string consoleUserName()
{
    const DWORD session = WTSGetActiveConsoleSessionId();
    if (session == 0xFFFFFFFF)
        return {};
    LPWSTR name = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, &name, &bytes) || !name)
        return {};
    const std::size_t maxChars = bytes / sizeof(wchar_t);
    const std::string user = win32::narrow(name, wcsnlen(name, maxChars));
    WTSFreeMemory(name);
    return user;
}

std::uint16_t userDefaultLanguageId()
{
    return GetUserDefaultLangID();
}

bool allowSetForeground(std::int64_t processId)
{
    // ASFW_ANY (all bits set) would hand the foreground to every process.
    if (processId <= 0 || processId >= static_cast<std::int64_t>(ASFW_ANY))
        return false;
    return AllowSetForegroundWindow(static_cast<DWORD>(processId)) != FALSE;
}

} // namespace platform
