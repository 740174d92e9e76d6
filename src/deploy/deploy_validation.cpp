#include "deploy_tool.h"

#include "file_digest.h"
#include "private_directory.h"
#include "private_file.h"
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
    if (launcherPath.isEmpty()) {
        logError(QStringLiteral("launcherPath is required"));
        return false;
    }
    if (!checkPathFormat(launcherPath, QStringLiteral("launcherPath")))
        return false;
    if (!renderPath.isEmpty() && !checkPathFormat(renderPath, QStringLiteral("renderPath")))
        return false;
    for (const QString &plugin : qAsConst(pluginPaths)) {
        if (!checkPathFormat(plugin, QStringLiteral("pluginPath")))
            return false;
    }

    if (!installPath.isEmpty()) {
        if (!checkPathFormat(installPath, QStringLiteral("installPath")))
            return false;
        QString error;
        SystemUtils::createDirectory(installPath, &error);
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

    initDeployLog();

    logInfo(QStringLiteral("start verifying installer signatures..."));
    removeStagingFolder();
    const QStringList installers = QStringList{launcherPath, renderPath, litePath} + pluginPaths;
    for (const QString &installer : installers) {
        if (installer.isEmpty() || !QFile::exists(installer))
            continue;
        if (!stageInstaller(installer))
            return false;
    }
    return true;
}

bool DeployTool::stageInstaller(const QString &path)
{
    if (m_stagedInstallers.contains(path))
        return true;
    QString reason;
    if (m_stagingDir.isEmpty()) {
        m_stagingDir = PrivateDirectory::createFresh(QDir::tempPath(), QStringLiteral("ZorvStaging-"), &reason);
        if (m_stagingDir.isEmpty()) {
            logError(QStringLiteral("Failed to create the installer staging folder: %1").arg(reason));
            return false;
        }
    }
    // One folder per installer keeps each copy's own file name (installers
    // may look at it) without two of the same name meeting.
    const QString folder = m_stagingDir + QLatin1Char('/') + QString::number(m_stagedInstallers.size() + 1);
    const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    if (!QDir().mkdir(folder) || !PrivateFile::copyNew(path, copy, &reason)) {
        logError(QStringLiteral("Failed to copy installer %1: %2").arg(path, reason));
        return false;
    }
    if (!SystemUtils::verifyInstallerSignature(copy)) {
        logError(QStringLiteral("Installer signature verification failed: %1").arg(path));
        return false;
    }
    const QString md5 = expectedMd5.value(path);
    if (!md5.isEmpty()) {
        if (FileDigest::md5Hex(copy) != md5.toLower()) {
            logError(QStringLiteral("Installer MD5 verification failed: %1").arg(path));
            return false;
        }
        logInfo(QStringLiteral("Installer MD5 verified: %1").arg(path));
        m_record.digestChecked(path);
    }
    logInfo(QStringLiteral("Installer signature verified: %1").arg(path));
    m_stagedInstallers.insert(path, copy);
    return true;
}

void DeployTool::removeStagingFolder()
{
    if (!m_stagingDir.isEmpty())
        QDir(m_stagingDir).removeRecursively();
    m_stagingDir.clear();
    m_stagedInstallers.clear();
}

bool DeployTool::checkPathFormat(const QString &path, const QString &label)
{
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
        dir.clear();
    }
    if (dir.isEmpty()) {
        logError(QStringLiteral("Failed to create log directory: ") +
                 (logDirPath.isEmpty() ? SystemUtils::defaultLogDirectory() : logDirPath));
        return;
    }
    const QString path = dir + QStringLiteral("/zorv_deploy_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) +
                         QStringLiteral(".log");
    auto file = std::make_unique<QFile>();
    QString reason;
    if (!PrivateFile::openForAppend(*file, path, &reason)) {
        logError(QStringLiteral("Failed to open log file: %1 (%2)").arg(path, reason));
        return;
    }
    m_deployLog = std::move(file);
    deployLogPath = path;
    logInfo(QStringLiteral("Log file path: ") + deployLogPath);
}
