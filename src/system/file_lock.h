#pragma once

#include <QString>

// An exclusive lock on a file that every process which changes a shared
// folder takes first: processes of other users and, where the folder is a
// network share, of other machines (a POSIX record lock and LockFileEx both
// reach the file server). The file is created when missing and stays; the
// lock goes with the object, or with the process however it ends, so a
// killed holder never leaves the folder locked.
class FileLock final
{
public:
    enum class Result { Locked, Busy, Failed };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // One try, never waiting. The file is opened without following a link
    // and must be a regular file. Failed, with the reason, also where the
    // file system offers no locks: without one nothing keeps two writers apart.
    Result tryLock(const QString &path, QString *reason = nullptr);
    void unlock();
    bool isLocked() const { return m_handle != kNone; }

private:
    static constexpr qintptr kNone = -1;
    qintptr m_handle = kNone;
};
