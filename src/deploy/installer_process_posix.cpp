#include "installer_process.h"

#include <unistd.h>

InstallerProcess::InstallerProcess(QObject *parent) : QProcess(parent) {}

// Runs in the child, between fork and exec.
void InstallerProcess::setupChildProcess()
{
    ::setpgid(0, 0);
}
