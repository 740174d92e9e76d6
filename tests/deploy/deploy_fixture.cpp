/*
 * Prepares what the installer tests share: fake installers in a temporary folder below the sandbox
 * root, signed on request, and a check that the launcher's path lies below that root. The check
 * runs once in initTestCase, and init deletes a leftover launcher only when it passed, so a
 * launcher elsewhere is left alone. The signer has to be set up before a folder signs with it,
 * because the folder holds only a reference to it.
 */
#include "deploy_fixture.h"

#include "system_utils.h"
#include "test_sandbox.h"

#include <QDir>
#include <QFile>
#include <QtTest>

InstallerFolder::InstallerFolder(const TestSigner &signer)
    : m_signer(signer), m_dir(TestSandbox::instance()->root() + QStringLiteral("/installers-XXXXXX"))
{
}

QString InstallerFolder::signedInstaller(const QString &name, const QStringList &script) const
{
    return signedInstallerAt(m_dir.path(), name, script);
}

QString InstallerFolder::signedInstallerAt(const QString &dir, const QString &name,
                                           const QStringList &script) const
{
    if (!QDir().mkpath(dir))
        return {};
    const QString path = FakeInstaller::create(dir, name, script);
    // Signing follows create because create appends a line to the copy, which would change a file
    // that was already signed.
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

QString launcherFolderProblem()
{
    const QString executable = installedLauncherExecutable();
    // The added slash keeps a sibling out: with the root "/t/a", the path "/t/ab/x" does not pass.
    if (executable.startsWith(TestSandbox::instance()->root() + QLatin1Char('/')))
        return QString();
    return QStringLiteral("the launcher folder %1 is outside the test sandbox").arg(executable);
}

void DeployTestCase::initTestCase()
{
    m_launcherFolderProblem = launcherFolderProblem();
    QVERIFY2(m_signer.setUp(TestSandbox::instance()->root()), qPrintable(m_signer.error()));
}

void DeployTestCase::init()
{
    // Replacing the pointer destroys the previous InstallerFolder, whose QTemporaryDir deletes its
    // files.
    m_folder = std::make_unique<InstallerFolder>(m_signer);
    QVERIFY(m_folder->isValid());
    if (m_launcherFolderProblem.isEmpty())
        QFile::remove(installedLauncherExecutable());
}
