#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// One run of the built ZorvDeployTool, to its end or until the time is up.
struct ToolRun
{
    bool finished = false; // ended by itself within the time
    int exitCode = -1;
    QString out;
    QString err;

    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

QString toolPath();

// Runs the tool with the test's environment plus env (an empty value
// removes a variable).
ToolRun runTool(const QStringList &args, const QMap<QString, QString> &env = {}, int timeoutMs = 90000);
// The same for another build of the tool.
ToolRun runProgram(const QString &program, const QStringList &args, const QMap<QString, QString> &env = {},
                   int timeoutMs = 90000);

// The deployment logs ("zorv_deploy_<time>.log") in dir.
QStringList deploymentLogs(const QString &dir);

// Message texts of a log whose lines start with a time stamp.
QStringList deploymentLogMessages(const QString &path);

// Files below root (any depth) whose bytes contain needle.
QStringList filesContaining(const QString &root, const QByteArray &needle);
