#pragma once

#include "fake_installer_kit.h"
#include "test_pki.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One folder of fake installers signed by the process's test signer.
class InstallerFolder final
{
public:
    explicit InstallerFolder(const TestSigner &signer);
    Q_DISABLE_COPY_MOVE(InstallerFolder)

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // A signed fake installer; empty on failure.
    QString signedInstaller(const QString &name, const QStringList &script = {}) const;
    // The same in dir, a folder of the test's choosing, made when missing.
    QString signedInstallerAt(const QString &dir, const QString &name, const QStringList &script = {}) const;
    QString unsignedInstaller(const QString &name, const QStringList &script = {}) const;

private:
    const TestSigner &m_signer;
    QTemporaryDir m_dir;
};

// Where the engine looks for the installed launcher; the Launcher fake's
// "install-launcher" step writes there. Removed between tests.
QString installedLauncherExecutable();

// The all-users launcher folder lies below the Program Files stand-in, which
// the sandbox moves into the test's own folder (ZORV_PROGRAM_FILES). Returns
// an empty text when the folder is the test's own, otherwise the reason to
// skip.
QString launcherFolderProblem();

// Skips a test whose launcher installation must succeed when the launcher's
// all-users folder is not the test's own (see launcherFolderProblem).
#define NEED_LAUNCHER_FOLDER()                                                                               \
    do {                                                                                                     \
        if (!m_launcherFolderProblem.isEmpty())                                                              \
            QSKIP(qPrintable(m_launcherFolderProblem));                                                      \
    } while (false)

// Base of the test objects that run installers: one test signer for the
// process and, before each test function, a fresh installer folder with no
// launcher left by the function before. Qt Test calls the inherited slots; a
// test that needs more before each function declares its own init() and calls
// this one first.
class DeployTestCase : public QObject
{
    Q_OBJECT

protected:
    TestSigner m_signer;
    std::unique_ptr<InstallerFolder> m_folder;
    QString m_launcherFolderProblem;

protected slots:
    void initTestCase();
    void init();
};
