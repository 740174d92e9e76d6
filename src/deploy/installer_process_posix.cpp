#include "installer_process.h"

#include <unistd.h>

InstallerProcess::InstallerProcess(QObject *parent) : QProcess(parent) {}

// Runs in the child, between fork and exec.
void InstallerProcess::setupChildProcess()
{
    ::setpgid(0, 0);
}

std::optional<int> InstallerProcess::endingSignal(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::CrashExit)
        return exitCode;
    return std::nullopt;
}
