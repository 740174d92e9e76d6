#include "installer_arguments.h"

#include "deploy_tool.h"

namespace InstallerArguments {

namespace {
QString truthText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

QStringList launcher(const DeployTool &tool)
{
    // The launcher is always installed for all users, whatever the setting.
    return {
        QStringLiteral("-agreeEula=") + truthText(tool.agreeEula),
        QStringLiteral("-isForCurrentUser=false"),
        QStringLiteral("-workspacePath=") + tool.workspacePath,
        QStringLiteral("-labSecret=") + tool.labSecret,
        QStringLiteral("-silent=true"),
        QStringLiteral("-logPath=") + tool.logDirPath,
        QStringLiteral("-useCommand=true"),
        QStringLiteral("-useCid=") + truthText(tool.useCid),
    };
}

QStringList render(const DeployTool &tool, const QString &installPath)
{
    return {
        QStringLiteral("-agreeEula=") + truthText(tool.agreeEula),
        QStringLiteral("-isForCurrentUser=") + truthText(tool.isForCurrentUser),
        QStringLiteral("-workspacePath=") + tool.workspacePath,
        QStringLiteral("-labSecret=") + tool.labSecret,
        QStringLiteral("-installPath=") + installPath,
        QStringLiteral("-silent=true"),
        QStringLiteral("-logPath=") + tool.logDirPath,
        QStringLiteral("-useCommand=true"),
    };
}

QStringList slashSwitches(bool isForCurrentUser)
{
    return {
        QStringLiteral("/sp-"),
        QStringLiteral("/silent"),
        isForCurrentUser ? QStringLiteral("/currentuser") : QStringLiteral("/allusers"),
        QStringLiteral("/norestart"),
        QStringLiteral("/VERYSILENT"),
    };
}

} // namespace InstallerArguments
