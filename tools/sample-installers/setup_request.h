#pragma once

#include <QString>
#include <QStringList>

// The two argument styles of the product installers: "-name=value" options
// (Launcher, Render) and slash switches (Lite, DCC plug-ins).
enum class ArgumentStyle
{
    DashOptions,
    SlashSwitches
};

// What an installer was asked to do. The lab secret itself is not kept: the
// samples have no use for it and must never write it anywhere.
struct SetupRequest
{
    bool agreeEula = false;
    bool silent = false;
    bool forCurrentUser = false;
    bool useCid = false;
    bool useCommand = false;
    bool hasLabSecret = false;
    QString workspacePath;
    QString installPath;
    QString logPath;
    QString installSource;
};

// False, with the reason, for an argument that a real installer would not take.
bool parseSetupArguments(ArgumentStyle style, const QStringList &arguments, SetupRequest &request,
                         QString *error);

// The arguments as they may appear in a log: the lab secret's value hidden.
QStringList loggableArguments(const QStringList &arguments);
