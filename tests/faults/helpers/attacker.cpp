/*
 * Runs commands as the unprivileged user nobody and prepares sandbox files and folders for it,
 * while the test process keeps its own user. start() wraps a program in setpriv, and run() builds
 * on it to wait for a shell script. unavailable() tries both the shared folder and run(), so a
 * test can ask it first and skip when the switch of user cannot work.
 */
#include "attacker.h"

#include "test_sandbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Attacker {

namespace {

uid_t nobodyUid()
{
    // 65534 is the customary id of nobody on Linux, for systems without an entry for that name.
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : uid_t(65534);
}

gid_t nobodyGid()
{
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_gid : gid_t(65534);
}

QString sandboxRoot()
{
    return TestSandbox::instance()->root();
}

} // namespace

void start(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setWorkingDirectory(QStringLiteral("/"));
    // setpriv executes program in its own place, so killing process hits program itself. Without
    // --clear-groups the supplementary groups of root would stay in force.
    process.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=%1").arg(nobodyUid()), QStringLiteral("--regid=%1").arg(nobodyGid()),
                              QStringLiteral("--clear-groups"), program} +
                      arguments);
}

bool run(const QString &script, QString *output)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    start(shell, QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    const bool done = shell.waitForFinished(60000);
    // Output is handed over before the result is judged, so a caller can show it after a timeout
    // or a failed script too.
    if (output)
        *output = QString::fromLocal8Bit(shell.readAll());
    return done && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

QString sharedTemporaryFolder(const QString &name)
{
    const QString shared = sandboxRoot() + QLatin1Char('/') + name;
    // The modes are set by chmod afterwards because those of new folders depend on the umask.
    QDir().mkpath(shared);
    ::chmod(QFile::encodeName(sandboxRoot()).constData(), 0711);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    return shared;
}

QString unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("the attacks need root for the tool and nobody for the attacker");
    const QString shared = sharedTemporaryFolder();
    if (!run(QStringLiteral("test -w '%1'").arg(shared)))
        return QStringLiteral("nobody cannot reach %1 (a folder on the way is closed)").arg(shared);
    return {};
}

bool giveAway(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), nobodyUid(), nobodyGid()) == 0;
}

bool writeRootOnlyFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

QString nextSeconds(const QString &dateFormat, int seconds)
{
    QStringList stamps;
    const QDateTime now = QDateTime::currentDateTime();
    // Both ends count: seconds = 3 gives five stamps, from -1 to 3, all derived from one reading
    // of the clock.
    for (int i = -1; i <= seconds; ++i)
        stamps << now.addSecs(i).toString(dateFormat);
    return stamps.join(QLatin1Char(' '));
}

} // namespace Attacker
