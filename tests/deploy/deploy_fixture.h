#pragma once

#include "fake_installer_kit.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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
    QString unsignedInstaller(const QString &name, const QStringList &script = {}) const;

private:
    const TestSigner &m_signer;
    QTemporaryDir m_dir;
};

// Where the engine looks for the installed launcher; the Launcher fake's
// "install-launcher" step writes there. Removed between tests.
QString installedLauncherExecutable();
