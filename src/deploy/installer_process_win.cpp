#include "installer_process.h"

#include <windows.h>

InstallerProcess::InstallerProcess(QObject *parent) : QProcess(parent)
{
    // A console program gets a console of its own that nobody sees; a
    // windowed installer is not attached to a console anyway.
    setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
}

void InstallerProcess::setupChildProcess() {}

std::optional<int> InstallerProcess::endingSignal(int, QProcess::ExitStatus)
{
    return std::nullopt;
}
