/*
 * Mounts a tmpfs by running the system's mount and umount programs, and fills a file system until
 * the kernel reports it full. The constructor ends either mounted or with a reason to skip, and
 * the destructor unmounts only what was mounted, so a failed mount needs no cleanup.
 */
#include "test_mount.h"

#include <QProcess>

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TmpfsMount::TmpfsMount(const QString &dir, const QString &options)
    : m_dir(dir)
{
    if (geteuid() != 0) {
        m_skipReason = QStringLiteral("mounting a tmpfs needs root; run the test as root to cover this case");
        return;
    }
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                                          QStringLiteral("zorv-test"), dir});
    // A mount program that cannot be started ends up here too, since waitForFinished() then gives
    // false.
    m_mounted = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
    if (!m_mounted)
        m_skipReason = QStringLiteral("this machine refused to mount a tmpfs: ")
            + QString::fromLocal8Bit(mount.readAllStandardError()).trimmed();
}

TmpfsMount::~TmpfsMount()
{
    if (!m_mounted)
        return;
    QProcess umount;
    // The lazy form detaches the directory even while a file on it is still open.
    umount.start(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
    umount.waitForFinished(30000);
}

bool fillFileSystem(const QString &path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Big pieces first, then single bytes for what is left of the last block.
    const QByteArray piece(65536, 'f');
    for (const qsizetype size : {qsizetype(65536), qsizetype(1)}) {
        for (;;) {
            // A short write counts as progress; only ENOSPC moves on to the next size.
            const ssize_t w = ::write(fd, piece.constData(), size_t(size));
            if (w > 0)
                continue;
            if (w < 0 && errno == EINTR)
                continue;
            if (errno != ENOSPC) {
                ::close(fd);
                return false;
            }
            break;
        }
    }
    // close() can still report a delayed write error, so its result counts as well.
    return ::close(fd) == 0;
}
