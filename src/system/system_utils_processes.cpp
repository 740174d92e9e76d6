#include "system_utils.h"

#include "platform.h"

#include <QProcess>

namespace {

const char *const kRenderFamily[] = {
    "zorv_launcher.exe", "zorv_showcase.exe", "Remover.exe",  "Combiner.exe",  "qpx.exe",
    "zorv_render.exe",   "zorv_view.exe",     "zorv_dump.exe", "SetupGuide.exe",
};
const char *const kLauncherFamily[] = {
    "ZorvLauncher.exe", "Remover.exe", "Refresher.exe", "LauncherSetupKit.exe", "AssistDesk.exe",
};

} // namespace

QStringList SystemUtils::runningProductProcesses(bool renderFamily, bool launcherFamily)
{
    QStringList candidates;
    if (renderFamily) {
        for (const char *name : kRenderFamily)
            candidates << QString::fromLatin1(name);
    }
    if (launcherFamily) {
        for (const char *name : kLauncherFamily)
            candidates << QString::fromLatin1(name);
    }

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
        if (QString::fromStdString(executable).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool SystemUtils::launchDetached(const QString &program, const QStringList &arguments)
{
    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments, QString(), &pid) || pid == 0)
        return false;
    platform::allowSetForeground(pid);
    return true;
}
