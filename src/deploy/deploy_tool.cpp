#include "deploy_tool.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>

DeployTool::DeployTool(const QString &region, QObject *parent) : QObject(parent), region(region.toLower()) {}

DeployTool::~DeployTool() = default;

QString DeployTool::progressFilePath()
{
    return QDir::tempPath() + QStringLiteral("/zorv_install_progress.txt");
}

void DeployTool::appendDeployLog(const QString &message)
{
    if (deployLogPath.isEmpty())
        return;
    // Opened per line so that the file is complete whenever the run stops.
    QFile file(deployLogPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) << ' ' << message
        << '\n';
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
    qCritical() << message;
    appendDeployLog(message);
}
