#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The products the tool installs, one row each, with everything in which
// they differ: how the service is asked for them, the settings that name
// their installers, how their installers are run and checked, the records
// and programs they leave on the machine, and their row in the window.
// Everything else asks this table; no other file compares a product's name.
// A new product is a new row (and, since the settings carry one member per
// installer, a member of DeployTool and its case in installerPathSetting).
//
// The DCC plug-ins are no row: they are counted ("ZorvDCCPlugin-1", ...)
// from the settings and only share the Lite's installer switches.
namespace Products {

enum class Id { Launcher, Render, Lite };

// What follows an argument's fixed text, taken from the engine's settings
// when the argument list is built.
enum class ArgumentValue {
    None,
    AgreeEula,        // "true" or "false"
    IsForCurrentUser, // "true" or "false"
    WorkspacePath,
    LabSecret,
    InstallPath,
    LogDirPath,
    UseCid,           // "true" or "false"
    ScopeSwitch,      // the whole argument: "/currentuser" or "/allusers"
};

struct Argument
{
    QString text;
    ArgumentValue value = ArgumentValue::None;
};

// Where a finished installation must have left the product's program.
enum class InstalledAt {
    NotChecked,
    // The launcher's folder for all users, joined with "/".
    LauncherFolder,
    // The run's install path, joined with the system's separator.
    InstallPath,
};

struct Product
{
    Id id;
    // Requests, the run's queue, the engine's signals, the result file,
    // the download folder: "ZorvLauncher".
    QString identifier;
    // The window's row, untranslated (usage events name it so); translated in
    // the context "MainWindow": "Zorv Launcher".
    const char *displayName;
    // The products of the install events: "launcher".
    QString usageWord;

    // The installer-information service: the endpoint after "/fusion-api",
    // and whether the request carries the body {"osType":0} rather than
    // nothing. Empty: the service has no endpoint for it (a request would go
    // to the bare address), so nobody asks for its version or fetches it
    // into a folder.
    QString endpointPath;
    bool sendsOsType;

    // The command-line option, configuration key and engine member naming
    // the installer, and the configuration key of its digest.
    QString pathKey;
    QString digestKey;
    // The installer's path is checked for its form before the run (the
    // Lite's never has been; its copy is still signed and staged).
    bool pathFormatChecked;

    // The installer's command line, in order.
    QVector<Argument> arguments;
    // Products that are told where the installer came from: the warning when
    // the region passes nothing. Empty: the product is never told.
    QString installSourceSkipped;
    // The installer cannot run without the run's install path.
    bool needsInstallPath;
    // The program whose presence proves the installation, and where.
    InstalledAt installedAt;
    QString installedProgram;

    // The programs that keep the product's files open while they run, in the
    // order they are looked for and reported.
    QStringList processes;
    // The product's own registry key below a hive, and its uninstall record
    // below both hives; empty where the tool reads none.
    const char *registryKey;
    const char *uninstallKey;

    // The window's row's icon.
    QString icon;
    // Whether every installation includes it: its window row has no check
    // box to untick and the command line requires its installer.
    bool mandatory;
    // The window's row ticked at start, and offered at all (a row that is
    // not stays hidden and unticked).
    bool checkedAtStart;
    bool offered;
    // The error page when its version never arrived; context "MainWindow".
    const char *infoFailedTitle;
    const char *infoFailedDescription;

    QString name() const { return QString::fromLatin1(displayName); }
    bool servedByService() const { return !endpointPath.isEmpty(); }
};

// In the order of installation: every product the window downloads and the
// engine runs goes in this order, the launcher every installation includes
// first.
const QVector<Product> &all();
const Product &get(Id id);
// The row of an identifier, in any letter case; none for a plug-in or an
// unknown name.
const Product *find(const QString &identifier);
// The first row, in page order, whose identifier the text contains in any
// letter case ("ZorvRender-2.5.exe" is the Render).
const Product *findIn(const QString &text);
// The order of the window's rows, of its checks and of the usage events'
// product list: the optional products first, in installation order, then
// the ones every installation includes.
QVector<const Product *> pageOrder();

// The switches of the installers that take slash switches rather than
// options with values (Lite and the DCC plug-ins).
const QVector<Argument> &slashSwitches();
// The prefix of the counted plug-in products: "ZorvDCCPlugin".
QString pluginPrefix();

} // namespace Products
