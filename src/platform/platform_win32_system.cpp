/*
 * Answers three questions about the running system: which drives exist, how much space is free at
 * a path, and which programs are running. Each call asks Windows afresh and keeps nothing between
 * calls. Paths and names pass through the win32 text helpers on their way in and out.
 */
#include "platform.h"
#include "platform_win32_text.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cwchar>

namespace platform {

namespace {

class SnapshotHandle final
{
public:
    explicit SnapshotHandle(HANDLE handle) : m_handle(handle) {}
    ~SnapshotHandle()
    {
        if (valid())
            CloseHandle(m_handle);
    }
    SnapshotHandle(const SnapshotHandle &) = delete;
    SnapshotHandle &operator=(const SnapshotHandle &) = delete;

    // CreateToolhelp32Snapshot reports failure as INVALID_HANDLE_VALUE, not null, so a null test
    // alone would miss it.
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

std::string executableName(const PROCESSENTRY32W &entry)
{
    // The bound keeps the length scan inside the array even if no terminator is found.
    const std::size_t capacity = sizeof entry.szExeFile / sizeof entry.szExeFile[0];
    std::wstring name(entry.szExeFile, wcsnlen(entry.szExeFile, capacity));
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    return win32::narrow(name);
}

} // namespace

std::vector<Drive> drives()
{
    std::vector<Drive> result;
    std::wstring buffer(128, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD needed = GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (needed == 0)
            return result;
        if (needed < buffer.size()) {
            buffer.resize(needed);
            break;
        }
        // One more than required, so that the same answer passes the strict comparison next time.
        // After a third miss the buffer holds only NULs and the drive list comes out empty.
        buffer.assign(needed + 1, L'\0');
    }
    for (std::size_t start = 0; start < buffer.size();) {
        const std::size_t end = buffer.find(L'\0', start);
        const std::wstring root =
            buffer.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (root.empty())
            break;
        Drive drive;
        drive.root = win32::contractPath(root);
        if (drive.root.back() != '/')
            drive.root.push_back('/');
        // Windows is asked with its own spelling of the root, backslash included, not with the
        // converted one.
        drive.type = GetDriveTypeW(root.c_str()) == DRIVE_FIXED ? DriveType::Fixed : DriveType::Other;
        result.push_back(drive);
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return result;
}

std::optional<std::uint64_t> freeBytesAvailable(const std::string &path)
{
    const std::optional<std::wstring> native = win32::nativePath(path);
    if (!native || native->empty())
        return std::nullopt;
    // This is the space open to the calling user, so a disk quota can make it smaller than the
    // free space of the disk.
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(native->c_str(), &available, nullptr, nullptr))
        return std::nullopt;
    return available.QuadPart;
}

std::optional<std::vector<std::string>> processExecutableNames()
{
    const SnapshotHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid())
        return std::nullopt;
    std::vector<std::string> names;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure size is set beforehand.
    entry.dwSize = sizeof entry;
    // An empty snapshot is a valid answer, an empty list; other errors mean the processes are
    // unknown.
    if (!Process32FirstW(snapshot.get(), &entry))
        return GetLastError() == ERROR_NO_MORE_FILES ? std::optional(names) : std::nullopt;
    // One name per process, so a program running twice is listed twice.
    do {
        const std::string name = executableName(entry);
        if (!name.empty())
            names.push_back(name);
    } while (Process32NextW(snapshot.get(), &entry));
    return names;
}

} // namespace platform
