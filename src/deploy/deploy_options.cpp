/*
 * Collects the settings of a run from the command line and an optional configuration file.
 * parseCommandLine() fills the members first, then loadConfigFile() overwrites those the file
 * gives a usable value for, and a custom workspace already recorded on the machine overrides both.
 * The outcome is then logged. A false return covers help and version output as well as a parse
 * error, so it does not by itself mean that something failed.
 */
#include "deploy_tool.h"

#include "deploy_config_file.h"
#include "system_utils.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// Entries under other group headings of the file are ignored.
const QString kConfigGroup = QStringLiteral("InstallConfig");

void printWithBlankLine(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

QString truthText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Stricter than DeployConfigFile::truth(), which reads the file's values: "1" is false on the
// command line but true in the file.
bool isTrueText(const QString &value)
{
    return value.toLower() == QLatin1String("true");
}

} // namespace

bool DeployTool::parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Zorv Product Deployment Tool"));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    // Lets "-agreeEula true" be read as one long option; by default a single dash introduces a
    // bundle of one-letter options. It must be set before parse().
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    const QString path = QStringLiteral("path");
    const QString boolean = QStringLiteral("bool");
    // The installers every installation includes, the agreement, then the
    // optional installers, as the help text has always listed them.
    const auto installerOptions = [&path](bool required) {
        // "required" is only wording in the help text. QCommandLineParser does not enforce it, so
        // a missing installer option is no parse error.
        QList<QCommandLineOption> options;
        for (const Products::Product &product : Products::all()) {
            if (product.mandatory == required)
                options.append({product.pathKey,
                                QStringLiteral("Path to %1 installer (%2)")
                                    .arg(product.identifier,
                                         required ? QStringLiteral("required") : QStringLiteral("optional")),
                                path});
        }
        return options;
    };
    parser.addOptions(installerOptions(true));
    parser.addOption({QStringLiteral("agreeEula"), QStringLiteral("Agree to End User License Agreement (required)"),
                      boolean});
    parser.addOptions(installerOptions(false));
    parser.addOptions({
        {QStringLiteral("pluginPath"),
         QStringLiteral("Path to ZorvDCCPlugin installer(s) (optional, can specify multiple times for "
                        "multiple plugins)"),
         path},
        {QStringLiteral("logDirPath"), QStringLiteral("Custom log directory path (default: %TEMP%/ZorvLogs)"),
         path},
        {QStringLiteral("labSecret"), QStringLiteral("Lab secret (optional)"), QStringLiteral("string")},
        {QStringLiteral("isForCurrentUser"), QStringLiteral("Install for current user only (default: true)"),
         boolean, QStringLiteral("true")},
        {QStringLiteral("workspacePath"), QStringLiteral("Workspace path (optional)"), path},
        {QStringLiteral("installPath"), QStringLiteral("Installation path (optional)"), path},
        {QStringLiteral("useCid"), QStringLiteral("Use CID (default: false)"), boolean,
         QStringLiteral("false")},
        {QStringLiteral("configPath"),
         QStringLiteral("Path to config file (INI format) to read parameters from (optional)"), path},
        {QStringLiteral("downloadTo"),
         QStringLiteral("Download the latest installers and a deploy.ini naming them into this folder, "
                        "install nothing (optional)"),
         path},
        {QStringLiteral("resultPath"),
         QStringLiteral("Write the result of the run to this file, as JSON (optional)"), path},
    });

    // parse() leaves help and version to the code below, where process() would print and exit by
    // itself. An unknown option is an error even when help is asked for too.
    if (!parser.parse(arguments)) {
        logError(QStringLiteral("Error parsing arguments: ") + parser.errorText());
        return false;
    }
    if (parser.isSet(helpOption)) {
        printWithBlankLine(parser.helpText());
        return false;
    }
    if (parser.isSet(versionOption)) {
        printWithBlankLine(
            QStringLiteral("Zorv DeployTool CLI version %1").arg(QCoreApplication::applicationVersion()));
        return false;
    }

    // installerPathSetting() returns a reference to the product's own member, so this assignment
    // fills launcherPath, renderPath and litePath in turn.
    for (const Products::Product &product : Products::all())
        installerPathSetting(product.id) = parser.value(product.pathKey);
    // values() keeps each repeated pluginPath in the order given, while value() would return only
    // the last one.
    pluginPaths = parser.values(QStringLiteral("pluginPath"));
    logDirPath = parser.value(QStringLiteral("logDirPath"));
    labSecret = parser.value(QStringLiteral("labSecret"));
    workspacePath = parser.value(QStringLiteral("workspacePath"));
    installPath = parser.value(QStringLiteral("installPath"));
    // An absent option gives its declared default, so isForCurrentUser becomes true. agreeEula has
    // no default, and its empty text counts as false.
    useCid = isTrueText(parser.value(QStringLiteral("useCid")));
    agreeEula = isTrueText(parser.value(QStringLiteral("agreeEula")));
    isForCurrentUser = isTrueText(parser.value(QStringLiteral("isForCurrentUser")));
    // This setting and resultPath come from the command line only; loadConfigFile() does not touch
    // them.
    downloadTo = parser.value(QStringLiteral("downloadTo"));
    resultPath = parser.value(QStringLiteral("resultPath"));

    // The file is loaded after the members are filled, so its values win over the command line. A
    // file that is missing or unreadable is logged as an error, yet parsing goes on with the
    // command-line values.
    const QString configPath = parser.value(QStringLiteral("configPath"));
    if (!configPath.isEmpty())
        loadConfigFile(configPath);

    // With a workspace recorded on the machine, the one given by the command line or the file is
    // replaced. This has to follow the loading of the file, which would otherwise overwrite it
    // again.
    bool workspaceIsDefault = true;
    const QString recordedWorkspace = SystemUtils::workspacePath(&workspaceIsDefault);
    if (!workspaceIsDefault) {
        logWarning(QStringLiteral("workspace path can not be custom, use exist workspace instead you input"));
        workspacePath = recordedWorkspace;
    }

    // labSecret is not among the logged values; adding it would put the secret into the log as
    // plain text.
    logInfo(QStringLiteral("Start parsed command-line arguments:"));
    for (const Products::Product &product : Products::all())
        logInfo(QStringLiteral("Arg: %1: ").arg(product.pathKey) + installerPathSetting(product.id));
    logInfo(QStringLiteral("Arg: pluginPaths: ") + pluginPaths.join(QStringLiteral(", ")));
    logInfo(QStringLiteral("Arg: logDirPath: ") + logDirPath);
    logInfo(QStringLiteral("Arg: workspacePath: ") + workspacePath);
    logInfo(QStringLiteral("Arg: installPath: ") + installPath);
    logInfo(QStringLiteral("Arg: agreeEula: ") + truthText(agreeEula));
    logInfo(QStringLiteral("Arg: isForCurrentUser: ") + truthText(isForCurrentUser));
    logInfo(QStringLiteral("Arg: useCid: ") + truthText(useCid));
    return true;
}

void DeployTool::loadConfigFile(const QString &path)
{
    if (!QFile::exists(path)) {
        logError(QStringLiteral("Config file not found: ") + path);
        return;
    }

    QString reason;
    const std::optional<DeployConfigFile> file = DeployConfigFile::read(path, kConfigGroup, &reason);
    if (!file) {
        // As a missing file: the command-line values stay, and the file is
        // named, never taken as read and empty.
        logError(QStringLiteral("Config file cannot be read: %1 (%2)").arg(path, reason));
        return;
    }
    // An empty text leaves the member alone, so a file can replace a command-line value but not
    // clear it. A value that is a list also reads as empty and changes nothing.
    const auto assignText = [&file](const QString &key, QString &member) {
        const QString text = file->text(key);
        if (!text.isEmpty())
            member = text;
    };
    for (const Products::Product &product : Products::all())
        assignText(product.pathKey, installerPathSetting(product.id));

    // Numbering starts at 1 and stops at the first gap: with pluginPath1 and pluginPath3 only the
    // first is taken.
    QStringList plugins;
    for (int n = 1;; ++n) {
        const QString text = file->text(QStringLiteral("pluginPath%1").arg(n));
        if (text.isEmpty())
            break;
        plugins << text;
    }
    // The file's list replaces the command line's as a whole; the two are not joined.
    if (!plugins.isEmpty())
        pluginPaths = plugins;

    assignText(QStringLiteral("logDirPath"), logDirPath);
    assignText(QStringLiteral("labSecret"), labSecret);
    assignText(QStringLiteral("workspacePath"), workspacePath);
    assignText(QStringLiteral("installPath"), installPath);

    // Presence decides here, not content: "useCid=" sets the member to false, whereas a missing
    // key keeps the command-line value.
    const auto assignTruth = [&file](const QString &key, bool &member) {
        if (file->contains(key))
            member = file->truth(key);
    };
    assignTruth(QStringLiteral("agreeEula"), agreeEula);
    assignTruth(QStringLiteral("isForCurrentUser"), isForCurrentUser);
    assignTruth(QStringLiteral("useCid"), useCid);

    // Must follow the assignments above, because it rewrites the same members with paths resolved
    // against the file's folder and matches pluginPath<n> to pluginPaths[n - 1]. Problems it finds
    // are only collected for checkConfigLocations(), so the message below does not mean that the
    // paths were accepted.
    resolveConfigLocations(path, [&file](const QString &key) { return file->text(key); });
    logInfo(QStringLiteral("Loaded configuration from: ") + path);
}
