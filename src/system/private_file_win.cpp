#include "private_file.h"

#include "failure_reason.h"
#include "win_security.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <vector>

namespace PrivateFile {

namespace {

using FailureReason::fail;

QString lastError()
{
    return QStringLiteral("Windows error %1").arg(GetLastError());
}

const wchar_t *native(const QString &path, QString &holder)
{
    holder = QDir::toNativeSeparators(path);
    return reinterpret_cast<const wchar_t *>(holder.utf16());
}

// The system's own words as well, for texts an administrator reads.
QString lastErrorText()
{
    const DWORD code = GetLastError();
    return QStringLiteral("%1 (Windows error %2)").arg(qt_error_string(int(code)).trimmed()).arg(code);
}

// A new file of ours beside path; its name in *scratch.
HANDLE createScratch(const QString &path, QString *scratch)
{
    const QFileInfo info(path);
    const QString stem =
        info.absolutePath() + QStringLiteral("/.") + info.fileName().left(200) + QLatin1Char('.');
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString holder;
        const QString candidate = stem + QString::number(QRandomGenerator::global()->generate(), 36);
        // CREATE_NEW never opens what is there; the file takes the ACL of
        // its folder.
        const HANDLE handle = CreateFileW(native(candidate, holder), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            *scratch = candidate;
            return handle;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Every byte, or false with the last error set (a write that takes nothing
// means a full disk).
bool writeAll(HANDLE file, const char *data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        DWORD written = 0;
        const DWORD piece = DWORD(qMin<qint64>(size - done, 1 << 20));
        if (!WriteFile(file, data + done, piece, &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        done += written;
    }
    return true;
}

bool isFolder(const QString &path)
{
    QString holder;
    const DWORD attributes = GetFileAttributesW(native(path, holder));
    // A link to a folder is a name the rename may take; a folder is not.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The owner of a file made by an elevated administrator is the
// Administrators group (the token's default owner), not the user.
bool ownedByUs(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    const bool ours = WinSecurity::sameSid(WinSecurity::currentUser(), owner) ||
                      WinSecurity::sameSid(WinSecurity::defaultOwner(), owner);
    LocalFree(descriptor);
    return ours;
}

} // namespace

bool openForAppend(QFile &file, const QString &path, QString *reason)
{
    QString holder;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself
    // instead of what it points at; it is then refused below.
    const HANDLE handle = CreateFileW(native(path, holder), FILE_APPEND_DATA | READ_CONTROL | SYNCHRONIZE,
                                      FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(reason, lastError());
    BY_HANDLE_FILE_INFORMATION info{};
    QString refusal;
    if (!GetFileInformationByHandle(handle, &info))
        refusal = lastError();
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refusal = QStringLiteral("it is a link");
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || GetFileType(handle) != FILE_TYPE_DISK)
        refusal = QStringLiteral("it is not a regular file");
    else if (info.nNumberOfLinks != 1)
        refusal = QStringLiteral("it has more than one name");
    else if (!ownedByUs(handle))
        refusal = QStringLiteral("it belongs to another user");
    if (!refusal.isEmpty()) {
        CloseHandle(handle);
        return fail(reason, refusal);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(handle);
        return fail(reason, QStringLiteral("cannot use the file handle"));
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return fail(reason, file.errorString());
    }
    return true;
}

bool copyNew(const QString &source, const QString &target, QString *reason)
{
    QString sourceHolder;
    QString targetHolder;
    const HANDLE in = CreateFileW(native(source, sourceHolder), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return fail(reason, lastError());
    if (GetFileType(in) != FILE_TYPE_DISK) {
        CloseHandle(in);
        return fail(reason, QStringLiteral("it is not a regular file"));
    }
    // CREATE_NEW never opens what is there; the new file takes the ACL of
    // its private folder.
    const HANDLE out = CreateFileW(native(target, targetHolder), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const QString error = lastError();
        CloseHandle(in);
        return fail(reason, error);
    }
    bool ok = true;
    QString error;
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &read, nullptr)) {
            ok = false;
            error = lastError();
            break;
        }
        if (read == 0)
            break;
        if (!writeAll(out, buffer.data(), read)) {
            ok = false;
            error = lastError();
            break;
        }
    }
    CloseHandle(in);
    if (!CloseHandle(out) && ok) {
        ok = false;
        error = lastError();
    }
    if (!ok) {
        DeleteFileW(reinterpret_cast<const wchar_t *>(targetHolder.utf16()));
        return fail(reason, error);
    }
    return true;
}

bool replaceWhole(const QString &path, const QByteArray &content, QString *reason)
{
    if (isFolder(path) || QFileInfo(path).fileName().isEmpty())
        return fail(reason, QStringLiteral("it is a folder"));
    QString scratch;
    const HANDLE out = createScratch(path, &scratch);
    if (out == INVALID_HANDLE_VALUE)
        return fail(reason, lastErrorText());
    // Only a complete file on the disk takes the name: each write, the
    // flush and the close are checked before the rename.
    bool ok = writeAll(out, content.constData(), content.size()) && FlushFileBuffers(out);
    QString error = ok ? QString() : lastErrorText();
    if (!CloseHandle(out) && ok) {
        ok = false;
        error = lastErrorText();
    }
    QString scratchHolder;
    QString targetHolder;
    // Renaming over a symbolic link replaces the link, never what it points at.
    if (ok &&
        !MoveFileExW(native(scratch, scratchHolder), native(QFileInfo(path).absoluteFilePath(), targetHolder),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = lastErrorText();
    }
    if (!ok) {
        DeleteFileW(native(scratch, scratchHolder));
        return fail(reason, error);
    }
    return true;
}

bool canReplace(const QString &path, QString *reason)
{
    if (isFolder(path) || QFileInfo(path).fileName().isEmpty())
        return fail(reason, QStringLiteral("it is a folder"));
    QString scratch;
    const HANDLE out = createScratch(path, &scratch);
    if (out == INVALID_HANDLE_VALUE)
        return fail(reason, lastErrorText());
    CloseHandle(out);
    QString holder;
    DeleteFileW(native(scratch, holder));
    return true;
}

} // namespace PrivateFile
