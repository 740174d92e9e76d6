#include "deploy_tool.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>

DeployTool::DeployTool(const QString &region, QObject *parent) : QObject(parent), region(region.toLower()) {}

DeployTool::~DeployTool()
{
    removeStagingFolder();
}

QString DeployTool::progressFilePath()
{
    return QDir::tempPath() + QStringLiteral("/zorv_install_progress.txt");
}

void DeployTool::appendDeployLog(const QString &message)
{
    if (!m_deployLog)
        return;
    // Flushed per line so that the file is complete whenever the run stops.
    QTextStream out(m_deployLog.get());
    out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << ' ' << message
        << '\n';
    out.flush();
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
