#include "file_lock.h"

#include "failure_reason.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using FailureReason::systemError;

namespace {

FileLock::Result failed(QString *reason, const QString &text)
{
    FailureReason::fail(reason, text);
    return FileLock::Result::Failed;
}

} // namespace

FileLock::~FileLock()
{
    unlock();
}

FileLock::Result FileLock::tryLock(const QString &path, QString *reason)
{
    if (isLocked())
        return Result::Locked;
    const QByteArray name = QFile::encodeName(path);
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
        // Runs of other users lock the same file; an exclusive lock needs
        // the file open for writing. Nothing is ever read from it.
        ::fchmod(fd, 0666);
    } else if (errno == EEXIST) {
        fd = ::open(name.constData(), flags);
    }
    if (fd < 0)
        return failed(reason, errno == ELOOP ? QStringLiteral("it is a link") : systemError());
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(reason, QStringLiteral("it is not a regular file"));
    }
    // A record lock rather than flock(): NFS and SMB clients pass record
    // locks to the server, while flock() may stay on this machine.
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const bool busy = errno == EACCES || errno == EAGAIN;
        const QString error = systemError();
        ::close(fd);
        if (busy)
            return Result::Busy;
        return failed(reason, error);
    }
    m_handle = fd;
    return Result::Locked;
}

void FileLock::unlock()
{
    if (!isLocked())
        return;
    // Closing the descriptor drops the record lock.
    ::close(int(m_handle));
    m_handle = kNone;
}
