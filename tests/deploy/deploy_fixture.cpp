#include "deploy_fixture.h"

#include "system_utils.h"
#include "test_sandbox.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

InstallerFolder::InstallerFolder(const TestSigner &signer)
    : m_signer(signer), m_dir(TestSandbox::instance()->root() + QStringLiteral("/installers-XXXXXX"))
{
}

QString InstallerFolder::signedInstaller(const QString &name, const QStringList &script) const
{
    const QString path = FakeInstaller::create(m_dir.path(), name, script);
    if (path.isEmpty() || !m_signer.sign(path))
        return {};
    return path;
}

QString InstallerFolder::unsignedInstaller(const QString &name, const QStringList &script) const
{
    return FakeInstaller::create(m_dir.path(), name, script);
}

QString installedLauncherExecutable()
{
    return SystemUtils::defaultLauncherInstallDir(false) + QStringLiteral("/ZorvLauncher.exe");
}

namespace {

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeProcFile(const char *path, const QByteArray &text)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Without root, a user namespace that maps only our own ids lends the
// capability to mount in a mount namespace of our own; ids stay as they are.
QString enterOwnNamespaces()
{
    if (::geteuid() == 0)
        return ::unshare(CLONE_NEWNS) == 0 ? QString()
                                           : QStringLiteral("no private mount namespace: ") + lastError();

    const QByteArray uid = QByteArray::number(::geteuid());
    const QByteArray gid = QByteArray::number(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return QStringLiteral("this machine allows no user namespace without root: ") + lastError();
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", uid + ' ' + uid + " 1") ||
        !writeProcFile("/proc/self/gid_map", gid + ' ' + gid + " 1"))
        return QStringLiteral("cannot map our ids into a user namespace");
    return {};
}

} // namespace

QString makeLauncherFolderPrivate()
{
    static const QString problem = [] {
        const QString executable = installedLauncherExecutable();
        if (executable.startsWith(TestSandbox::instance()->root() + QLatin1Char('/')))
            return QString();
        const QByteArray top = "/opt";
        if (!executable.startsWith(QString::fromLatin1(top) + QLatin1Char('/')))
            return QStringLiteral("the launcher folder %1 is neither in the sandbox nor below /opt")
                .arg(executable);
        const QString entered = enterOwnNamespaces();
        if (!entered.isEmpty())
            return entered;
        // Keeps the mount below from reaching the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("cannot make mounts private: ") + lastError();
        if (::mount("tmpfs", top.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") != 0)
            return QStringLiteral("cannot mount a private /opt: ") + lastError();
        return QString();
    }();
    return problem;
}
