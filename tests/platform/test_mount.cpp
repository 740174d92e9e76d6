#include "test_mount.h"

#include <QProcess>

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
    umount.start(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir});
    umount.waitForFinished(30000);
}
