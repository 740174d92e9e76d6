/*
 * Turns a product's argument rows into the list of strings its installer is started with. Each row
 * adds one element, in table order, with its value taken from the engine's settings or from the
 * install path passed in.
 */
#include "installer_arguments.h"

#include "deploy_tool.h"

namespace InstallerArguments {

namespace {
QString truthText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

QStringList build(const QVector<Products::Argument> &arguments, const DeployTool &tool, const QString &installPath)
{
    using V = Products::ArgumentValue;
    QStringList list;
    for (const Products::Argument &argument : arguments) {
        // An empty setting still gives its argument, with nothing after "=".
        switch (argument.value) {
        case V::None:
            list << argument.text;
            break;
        // The row's text must bring its own "=": a text of "eula=" with agreeEula set would give
        // the single element "eula=true".
        case V::AgreeEula:
            list << argument.text + truthText(tool.agreeEula);
            break;
        case V::IsForCurrentUser:
            list << argument.text + truthText(tool.isForCurrentUser);
            break;
        case V::WorkspacePath:
            list << argument.text + tool.workspacePath;
            break;
        // The secret stands in the returned list as plain text, so the list must stay out of the
        // logs.
        case V::LabSecret:
            list << argument.text + tool.labSecret;
            break;
        case V::InstallPath:
            list << argument.text + installPath;
            break;
        case V::LogDirPath:
            list << argument.text + tool.logDirPath;
            break;
        case V::UseCid:
            list << argument.text + truthText(tool.useCid);
            break;
        // The whole switch is chosen here and the row's own text is not used.
        case V::ScopeSwitch:
            list << (tool.isForCurrentUser ? QStringLiteral("/currentuser") : QStringLiteral("/allusers"));
            break;
        }
    }
    return list;
}

} // namespace InstallerArguments
