#include "deploy_tool.h"

#include "system_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

bool DeployTool::validateSettings()
{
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
    m_verifiedInstallers.clear();
    const QStringList installers = QStringList{launcherPath, renderPath, litePath} + pluginPaths;
    for (const QString &installer : installers) {
        if (installer.isEmpty() || !QFile::exists(installer))
            continue;
        if (!verifySignature(installer))
            return false;
    }
    return true;
}

bool DeployTool::verifySignature(const QString &path)
{
    if (!SystemUtils::verifyInstallerSignature(path)) {
        logError(QStringLiteral("Installer signature verification failed: %1").arg(path));
        return false;
    }
    logInfo(QStringLiteral("Installer signature verified: %1").arg(path));
    m_verifiedInstallers.insert(path);
    return true;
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

    const QString dir = logDirPath.isEmpty() ? SystemUtils::defaultLogDirectory() : logDirPath;
    if (!QDir().mkpath(dir)) {
        logError(QStringLiteral("Failed to create log directory: ") + dir);
        return;
    }
    deployLogPath = dir + QStringLiteral("/zorv_deploy_") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) +
                    QStringLiteral(".log");
    logInfo(QStringLiteral("Log file path: ") + deployLogPath);
}
