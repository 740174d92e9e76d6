/*
 * Decides whether a run may start and prepares the files it will execute. validateSettings goes
 * through the settings, stops at the first refusal, opens the deployment log and then stages the
 * installers. prepareStaging gives the run a fresh staging folder, and stageInstaller fills
 * m_checkedCopies, the map from which the runner takes the program it starts. prepareStaging must
 * therefore come before the first stageInstaller, which uses m_staging without testing it.
 */
#include "deploy_tool.h"

#include "installer_staging.h"
#include "system_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

bool DeployTool::validateSettings()
{
    if (!checkConfigLocations())
        return false;
    if (!agreeEula) {
        logError(QStringLiteral("You must agree to the EULA by setting agreeEula=true"));
        return false;
    }
    for (const Products::Product &product : Products::all()) {
        if (product.mandatory && installerPathSetting(product.id).isEmpty()) {
            logError(QStringLiteral("%1 is required").arg(product.pathKey));
            return false;
        }
    }
    // An empty path passes the check.
    for (const Products::Product &product : Products::all()) {
        if (product.pathFormatChecked && !checkPathFormat(installerPathSetting(product.id), product.pathKey))
            return false;
    }
    for (const QString &plugin : qAsConst(pluginPaths)) {
        if (!checkPathFormat(plugin, QStringLiteral("pluginPath")))
            return false;
    }

    // Empty is accepted here because not every product needs the folder; installProduct refuses
    // later, for a product with needsInstallPath set.
    if (!installPath.isEmpty()) {
        if (!checkPathFormat(installPath, QStringLiteral("installPath")))
            return false;
        QString error;
        SystemUtils::createDirectory(installPath, &error);
        // The error text, not the return value, decides whether the folder can be used.
        if (!error.isEmpty()) {
            logError(QStringLiteral("installPath is not accessible: ") + error);
            return false;
        }
    }

    const QStringList running = SystemUtils::runningProductProcesses(!renderPath.isEmpty(), true);
    if (!running.isEmpty()) {
        logError(QStringLiteral("The following processes are running and may interfere with installation: ") +
                 running.join(QStringLiteral(", ")));
        return false;
    }

    if (!logDirPath.isEmpty()) {
        if (!checkPathFormat(logDirPath, QStringLiteral("logDir")))
            return false;
        QString error;
        SystemUtils::createDirectory(logDirPath, &error);
        if (!error.isEmpty()) {
            logError(QStringLiteral("logPath is not accessible: ") + error);
            return false;
        }
    }

    // Nothing is returned, so a log that cannot be opened does not stop the run; the error is
    // logged and validation goes on.
    initDeployLog();

    logInfo(QStringLiteral("start verifying installer signatures..."));
    if (!prepareStaging())
        return false;
    QStringList installers;
    for (const Products::Product &product : Products::all())
        installers << installerPathSetting(product.id);
    installers << pluginPaths;
    for (const QString &installer : installers) {
        // A missing file is passed over, not refused. installNextProduct looks for it again when
        // its turn comes, and installProduct stages it then if it has appeared.
        if (installer.isEmpty() || !QFile::exists(installer))
            continue;
        // One installer that fails its checks refuses the whole run before any installer has
        // started.
        if (!stageInstaller(installer))
            return false;
    }
    return true;
}

bool DeployTool::prepareStaging()
{
    m_checkedCopies.clear();
    // Resetting first destroys the old staging object before the new one is built; the assignment
    // alone would build the new one while the old still existed. The map is emptied with it, since
    // its paths belong to the old staging.
    m_staging.reset();
    m_staging = std::make_unique<InstallerStaging>();
    const QStringList refusals = m_staging->refusals();
    if (!m_staging->isReady()) {
        logError(QStringLiteral("Installers cannot be staged where programs may run: %1")
                     .arg(refusals.join(QStringLiteral("; "))));
        return false;
    }
    // Refusals can be present although staging is ready: another folder was found, so they are
    // only warnings.
    for (const QString &refusal : refusals)
        logWarning(QStringLiteral("Installers cannot run from %1; staging them in %2").arg(refusal, m_staging->folder()));
    return true;
}

bool DeployTool::stageInstaller(const QString &path)
{
    // Makes repeated calls cheap: installProduct asks again for each installer, and a plugin path
    // listed twice is staged once. The key is the path exactly as given.
    if (m_checkedCopies.contains(path))
        return true;
    // Empty when the caller gave no digest for this path; the signature is still checked, but no
    // digest is recorded as verified.
    const QString md5 = expectedMd5.value(path);
    const InstallerStaging::Result staged = m_staging->stage(path, md5);
    if (staged.copy.isEmpty()) {
        logError(staged.failure);
        return false;
    }
    // The signature is checked on the copy, because the copy is what runs; the original could
    // change after the check.
    if (!SystemUtils::verifyInstallerSignature(staged.copy)) {
        logError(QStringLiteral("Installer signature verification failed: %1").arg(path));
        return false;
    }
    if (!md5.isEmpty()) {
        logInfo(QStringLiteral("Installer MD5 verified: %1").arg(QDir::toNativeSeparators(path)));
        m_record.digestChecked(path);
    }
    logInfo(QStringLiteral("Installer signature verified: %1").arg(path));
    // Reached only after every check has passed, so an entry in the map means the copy may be
    // started.
    m_checkedCopies.insert(path, staged.copy);
    return true;
}

bool DeployTool::checkPathFormat(const QString &path, const QString &label)
{
    // Optional settings may be empty; validateSettings tests the mandatory ones separately.
    if (path.isEmpty())
        return true;
    QString reason;
    if (SystemUtils::isValidPath(path, &reason))
        return true;
    logError(label + QLatin1Char(':') + path + QStringLiteral(" format is invalid: ") + reason);
    return false;
}

void DeployTool::initDeployLog()
{
    logInfo(QStringLiteral("start initialize log path"));

    // The default folder lies in the temporary directory, which other users
    // may have prepared; a folder the caller names is the caller's choice,
    // made by validateSettings. The file itself is never reached through a
    // link in either.
    QString dir = logDirPath;
    if (dir.isEmpty()) {
        QString refusal;
        dir = SystemUtils::privateLogDirectory(&refusal);
        if (!refusal.isEmpty())
            logWarning(QStringLiteral("Log directory refused: %1 (%2)").arg(SystemUtils::defaultLogDirectory(), refusal));
    } else if (!QDir().mkpath(dir)) {
        // Clearing dir sends this failure to the same error exit as a default folder that could
        // not be had.
        dir.clear();
    }
    if (dir.isEmpty()) {
        logError(QStringLiteral("Failed to create log directory: ") +
                 (logDirPath.isEmpty() ? SystemUtils::defaultLogDirectory() : logDirPath));
        return;
    }
    // The time goes down to the second, so two runs started within one second in the same folder
    // get the same file name.
    const QString path = dir + QStringLiteral("/zorv_deploy_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) +
                         QStringLiteral(".log");
    QString reason;
    if (!m_deployLog.open(path, &reason)) {
        logError(QStringLiteral("Failed to open log file: %1 (%2)").arg(path, reason));
        return;
    }
    // Set only once the file is open, since completeRun hands this path to the run's result.
    deployLogPath = path;
    logInfo(QStringLiteral("Log file path: ") + deployLogPath);
}
