#pragma once

#include <QString>
#include <QStringList>

class DeployTool;

// Argument lists handed to the product installers. Launcher and Render take
// dash options with values; Lite and the DCC plug-ins take slash switches.
// The install-source argument is decided by the runner, not here.
namespace InstallerArguments {

QStringList launcher(const DeployTool &tool);
QStringList render(const DeployTool &tool, const QString &installPath);
QStringList slashSwitches(bool isForCurrentUser);

inline const QString kInstallSource = QStringLiteral("-installSource=setup");

} // namespace InstallerArguments
