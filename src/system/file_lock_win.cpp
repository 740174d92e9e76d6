/*
 * Implements the file lock with a Windows handle and LockFileEx. tryLock() opens or creates the
 * file, checks what was opened, then asks for the lock; m_handle is set only after all three
 * succeed, and each earlier exit closes what it opened. unlock(), also run by the destructor,
 * gives the handle back.
 */
#include "file_lock.h"

#include "failure_reason.h"

#include <QDir>

#include <windows.h>

namespace {

FileLock::Result failed(QString *reason, const QString &text)
{
    FailureReason::fail(reason, text);
    return FileLock::Result::Failed;
}

QString lastErrorText()
{
    // The code is read first, since later calls may overwrite the thread's last error.
    const DWORD code = GetLastError();
    return QStringLiteral("%1 (Windows error %2)").arg(qt_error_string(int(code)).trimmed()).arg(code);
}

} // namespace

FileLock::~FileLock()
{
    unlock();
}

FileLock::Result FileLock::tryLock(const QString &path, QString *reason)
{
    // An object holds one lock at a time; path is not looked at while it does.
    if (isLocked())
        return Result::Locked;
    const QString native = QDir::toNativeSeparators(path);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, refused below; the
    // sharing lets the other runs open the file to ask for the lock.
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t *>(native.utf16()), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failed(reason, lastErrorText());
    BY_HANDLE_FILE_INFORMATION info{};
    // The check uses the open handle, not the path, so it describes the very file that gets
    // locked.
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return failed(reason, QStringLiteral("it is not a regular file"));
    }
    // Offset 0 with both length halves at their maximum covers the file even while it is empty, as
    // Windows allows locks beyond the end.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        // Both error readings come before CloseHandle(), which could replace the code.
        const bool busy = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_SHARING_VIOLATION;
        const QString error = lastErrorText();
        CloseHandle(handle);
        if (busy)
            return Result::Busy;
        return failed(reason, error);
    }
    m_handle = reinterpret_cast<qintptr>(handle);
    return Result::Locked;
}

void FileLock::unlock()
{
    if (!isLocked())
        return;
    // Closing the handle releases the lock.
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = kNone;
}
