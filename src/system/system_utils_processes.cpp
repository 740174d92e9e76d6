/*
 * Finds running product executables by file name and starts programs that outlive the installer.
 * The family query goes through the single-name query for each candidate, so every name is
 * compared with a fresh process list.
 */
#include "system_utils.h"

#include "platform.h"
#include "product_table.h"

#include <QProcess>

QStringList SystemUtils::runningProductProcesses(bool renderFamily, bool launcherFamily)
{
    QStringList candidates;
    if (renderFamily)
        candidates << Products::get(Products::Id::Render).processes;
    if (launcherFamily)
        candidates << Products::get(Products::Id::Launcher).processes;

    QStringList running;
    for (const QString &name : qAsConst(candidates)) {
        if (isProcessRunning(name))
            running << name;
    }
    return running;
}

bool SystemUtils::isProcessRunning(const QString &name)
{
    const auto snapshot = platform::processExecutableNames();
    if (!snapshot)
        return false;
    for (const std::string &executable : *snapshot) {
        // The whole file name has to match: "RENDER.EXE" equals "render.exe", but "render" does
        // not.
        if (QString::fromStdString(executable).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool SystemUtils::launchDetached(const QString &program, const QStringList &arguments)
{
    qint64 pid = 0;
    // The pid is needed afterwards to grant the foreground right, so a start without one counts as
    // failed.
    if (!QProcess::startDetached(program, arguments, QString(), &pid) || pid == 0)
        return false;
    platform::allowSetForeground(pid);
    return true;
}
