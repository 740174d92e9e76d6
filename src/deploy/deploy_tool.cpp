#include "deploy_tool.h"

#include "installer_staging.h"

#include <QDebug>
#include <QDir>

DeployTool::DeployTool(const QString &region, QObject *parent) : QObject(parent), region(region.toLower())
{
    // The window receives the result across threads.
    qRegisterMetaType<DeployResult>();
}

DeployTool::~DeployTool()
{
    // The engine goes in the middle of a run only when the window goes (its
    // thread is ended as the application quits). The running installer is
    // let end, never killed half way; then its copy can go with the staging
    // folder.
    if (installerRuns()) {
        m_process->disconnect(this);
        logWarning(QStringLiteral("Waiting for the installer of %1 to end").arg(currentProduct));
        m_process->waitForFinished(-1);
        logError(QStringLiteral("Deployment interrupted"));
    }
}

QString DeployTool::progressFilePath()
{
    return QDir::tempPath() + QStringLiteral("/zorv_install_progress.txt");
}

void DeployTool::appendDeployLog(const QString &message)
{
    m_deployLog.append(message);
}

void DeployTool::logInfo(const QString &message)
{
    qInfo() << message;
    appendDeployLog(message);
}

void DeployTool::logWarning(const QString &message)
{
    qWarning() << message;
    appendDeployLog(message);
}

void DeployTool::logError(const QString &message)
{
    m_record.noteError(message);
    qCritical() << message;
    appendDeployLog(message);
}
