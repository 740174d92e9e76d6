/*
 * Holds the fixed data that tells the products apart and answers lookups on it. The rows are built
 * once, on the first call of all(), and stay unchanged until the program ends, so the references
 * and pointers handed out by get(), find(), findIn() and pageOrder() point into that one table.
 * Two orders come from it: the table's own, which is the order of installation, and the page
 * order, which is derived from the mandatory flag.
 */
#include "product_table.h"

#include <QCoreApplication>

namespace Products {

namespace {

using V = ArgumentValue;

// The rows are filled by position, so their values must stand in the order of Product's members.
// Swapping two neighbours of the same type, such as the flags after the icon, still compiles and
// silently changes the product. This must not call all(), whose table is still being built while
// it runs.
QVector<Product> makeTable()
{
    Product launcher{
        Id::Launcher,
        QStringLiteral("ZorvLauncher"),
        QT_TRANSLATE_NOOP("MainWindow", "Zorv Launcher"),
        QStringLiteral("launcher"),
        QStringLiteral("/launcher/getOnlineInstaller"),
        true,
        QStringLiteral("launcherPath"),
        QStringLiteral("launcherMd5"),
        true,
        {
            {QStringLiteral("-agreeEula="), V::AgreeEula},
            // Always installed for all users, whatever the setting.
            {QStringLiteral("-isForCurrentUser=false"), V::None},
            {QStringLiteral("-workspacePath="), V::WorkspacePath},
            {QStringLiteral("-labSecret="), V::LabSecret},
            {QStringLiteral("-silent=true"), V::None},
            {QStringLiteral("-logPath="), V::LogDirPath},
            {QStringLiteral("-useCommand=true"), V::None},
            {QStringLiteral("-useCid="), V::UseCid},
        },
        QStringLiteral("skip source command for install launcher"),
        false,
        InstalledAt::LauncherFolder,
        QStringLiteral("ZorvLauncher.exe"),
        {QStringLiteral("ZorvLauncher.exe"), QStringLiteral("Remover.exe"), QStringLiteral("Refresher.exe"),
         QStringLiteral("LauncherSetupKit.exe"), QStringLiteral("AssistDesk.exe")},
        "Software\\Zorv\\Zorv Launcher",
        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zorv Launcher",
        QStringLiteral(":/res/launcher_icon.png"),
        true,
        true,
        true,
        QT_TRANSLATE_NOOP("MainWindow", "Failed to get Zorv Launcher information"),
        QT_TRANSLATE_NOOP("MainWindow", "Unable to retrieve the latest version information for Zorv Launcher. "
                                        "Please check your network connection and try again."),
    };

    // The install path appears here three times, and the three belong together: as an argument, as
    // the needsInstallPath flag, and as the place where the installed program is looked for.
    Product render{
        Id::Render,
        QStringLiteral("ZorvRender"),
        QT_TRANSLATE_NOOP("MainWindow", "Zorv Render"),
        QStringLiteral("render"),
        QStringLiteral("/setup/getOnlineInstaller"),
        false,
        QStringLiteral("renderPath"),
        QStringLiteral("renderMd5"),
        true,
        {
            {QStringLiteral("-agreeEula="), V::AgreeEula},
            {QStringLiteral("-isForCurrentUser="), V::IsForCurrentUser},
            {QStringLiteral("-workspacePath="), V::WorkspacePath},
            {QStringLiteral("-labSecret="), V::LabSecret},
            {QStringLiteral("-installPath="), V::InstallPath},
            {QStringLiteral("-silent=true"), V::None},
            {QStringLiteral("-logPath="), V::LogDirPath},
            {QStringLiteral("-useCommand=true"), V::None},
        },
        QStringLiteral("skip source command for install render"),
        true,
        InstalledAt::InstallPath,
        QStringLiteral("zorv_launcher.exe"),
        {QStringLiteral("zorv_launcher.exe"), QStringLiteral("zorv_showcase.exe"), QStringLiteral("Remover.exe"),
         QStringLiteral("Combiner.exe"), QStringLiteral("qpx.exe"), QStringLiteral("zorv_render.exe"),
         QStringLiteral("zorv_view.exe"), QStringLiteral("zorv_dump.exe"), QStringLiteral("SetupGuide.exe")},
        // Also where the client identifier lives, shared with the product.
        "Software\\Zorv Render\\Render",
        "",
        QStringLiteral(":/res/render_icon.png"),
        false,
        true,
        true,
        QT_TRANSLATE_NOOP("MainWindow", "Failed to get Zorv Render information"),
        QT_TRANSLATE_NOOP("MainWindow", "Unable to retrieve the latest version information for Zorv Render. "
                                        "Please check your network connection and try again."),
    };

    // The empty endpoint makes servedByService() false for this row.
    Product lite{
        Id::Lite,
        QStringLiteral("ZorvLite"),
        QT_TRANSLATE_NOOP("MainWindow", "Zorv Lite"),
        QStringLiteral("lite"),
        QString(),
        false,
        QStringLiteral("litePath"),
        QStringLiteral("liteMd5"),
        false,
        slashSwitches(),
        QString(),
        false,
        InstalledAt::NotChecked,
        QString(),
        {},
        "",
        "",
        QStringLiteral(":/res/render_icon.png"),
        false,
        false,
        // Deployed from the command line only; the window keeps its row
        // hidden and unticked.
        false,
        QT_TRANSLATE_NOOP("MainWindow", "Failed to get Zorv Lite information"),
        QT_TRANSLATE_NOOP("MainWindow", "Unable to retrieve the latest version information for Zorv Lite. "
                                        "Please check your network connection and try again."),
    };

    // This order is the order of installation, and pageOrder() keeps it within each of its two
    // groups.
    return {launcher, render, lite};
}

} // namespace

// ScopeSwitch has an empty text because its value supplies the whole argument, not an ending to a
// fixed part.
const QVector<Argument> &slashSwitches()
{
    static const QVector<Argument> switches{
        {QStringLiteral("/sp-"), V::None},      {QStringLiteral("/silent"), V::None},
        {QString(), V::ScopeSwitch},            {QStringLiteral("/norestart"), V::None},
        {QStringLiteral("/VERYSILENT"), V::None},
    };
    return switches;
}

// No row's identifier equals or lies within this prefix, so find() and findIn() both return null
// for "ZorvDCCPlugin-1".
QString pluginPrefix()
{
    return QStringLiteral("ZorvDCCPlugin");
}

const QVector<Product> &all()
{
    static const QVector<Product> table = makeTable();
    return table;
}

// Each Id needs a row in makeTable(): for one without, the loop runs out and reaching the end is
// undefined behaviour, not an error the caller can catch.
const Product &get(Id id)
{
    for (const Product &product : all()) {
        if (product.id == id)
            return product;
    }
    Q_UNREACHABLE();
}

// The whole identifier must match: "zorvrender" finds the Render, "ZorvRender-2.5.exe" gives null
// and is a case for findIn().
const Product *find(const QString &identifier)
{
    for (const Product &product : all()) {
        if (identifier.compare(product.identifier, Qt::CaseInsensitive) == 0)
            return &product;
    }
    return nullptr;
}

// Page order decides when a text holds two identifiers: "ZorvLauncher/ZorvRender.exe" gives the
// Render, since the mandatory launcher is tried last. An identifier must never be empty, as every
// text contains the empty string.
const Product *findIn(const QString &text)
{
    for (const Product *product : pageOrder()) {
        if (text.contains(product->identifier, Qt::CaseInsensitive))
            return product;
    }
    return nullptr;
}

// Two passes over the table keep the installation order inside each group: Launcher, Render, Lite
// becomes Render, Lite, Launcher. The list is built anew on each call.
QVector<const Product *> pageOrder()
{
    QVector<const Product *> order;
    // The loop variable has to be a reference: the address of a copy would dangle once its turn of
    // the loop ends.
    for (const Product &product : all()) {
        if (!product.mandatory)
            order << &product;
    }
    for (const Product &product : all()) {
        if (product.mandatory)
            order << &product;
    }
    return order;
}

} // namespace Products
