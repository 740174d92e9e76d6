/*
 * Holds the fixed table of sample products and keeps the record of an installation in an INI file.
 * writeManifest() and readManifest() meet through manifestPath(), the "Product" group and
 * identical key names, so a change on one side has to be made on the other. The manifest functions
 * do not check the id against the table.
 */
#include "installed_product.h"

#include <QFileInfo>
#include <QList>
#include <QSettings>

const QList<SampleProduct> &sampleProducts()
{
    // Built on first use and kept until the program ends, so pointers from findSampleProduct()
    // stay valid. The values follow the field order of SampleProduct.
    static const QList<SampleProduct> products = {
        {QStringLiteral("ZorvLauncher"), QStringLiteral("Zorv Launcher"), ArgumentStyle::DashOptions,
         QStringLiteral("ZorvLauncher.exe"), QStringLiteral("Software\\Zorv\\Zorv Launcher")},
        {QStringLiteral("ZorvRender"), QStringLiteral("Zorv Render"), ArgumentStyle::DashOptions,
         QStringLiteral("zorv_launcher.exe"), QStringLiteral("Software\\Zorv Render\\Render")},
        {QStringLiteral("ZorvLite"), QStringLiteral("Zorv Lite"), ArgumentStyle::SlashSwitches,
         QStringLiteral("ZorvLite.exe"), QStringLiteral("Software\\Zorv\\Zorv Lite")},
    };
    return products;
}

const SampleProduct *findSampleProduct(const QString &id)
{
    for (const SampleProduct &product : sampleProducts()) {
        if (product.id == id)
            return &product;
    }
    return nullptr;
}

QString manifestPath(const QString &installDir)
{
    return installDir + QStringLiteral("/product.ini");
}

bool writeManifest(const QString &installDir, const ProductManifest &manifest)
{
    QSettings ini(manifestPath(installDir), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Product"));
    ini.setValue(QStringLiteral("Id"), manifest.id);
    ini.setValue(QStringLiteral("Name"), manifest.name);
    ini.setValue(QStringLiteral("Version"), manifest.version);
    // readManifest() compares this text exactly; a missing or different value reads back as all
    // users.
    ini.setValue(QStringLiteral("Scope"),
                 manifest.forCurrentUser ? QStringLiteral("current user") : QStringLiteral("all users"));
    ini.setValue(QStringLiteral("Workspace"), manifest.workspacePath);
    // ISODate holds whole seconds, so milliseconds do not survive the round trip.
    ini.setValue(QStringLiteral("InstalledAt"), manifest.installedAt.toString(Qt::ISODate));
    ini.endGroup();
    // Writes the file now, so that status() can report a failure; a write left to the destructor
    // would fail unnoticed.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

std::optional<ProductManifest> readManifest(const QString &installDir)
{
    const QString path = manifestPath(installDir);
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Product"));
    ProductManifest manifest;
    manifest.id = ini.value(QStringLiteral("Id")).toString();
    manifest.name = ini.value(QStringLiteral("Name")).toString();
    manifest.version = ini.value(QStringLiteral("Version")).toString();
    manifest.forCurrentUser = ini.value(QStringLiteral("Scope")).toString() == QLatin1String("current user");
    manifest.workspacePath = ini.value(QStringLiteral("Workspace")).toString();
    manifest.installedAt =
        QDateTime::fromString(ini.value(QStringLiteral("InstalledAt")).toString(), Qt::ISODate);
    // Id is the one required key; other absent keys just leave their fields empty, false or an
    // invalid date.
    if (ini.status() != QSettings::NoError || manifest.id.isEmpty())
        return std::nullopt;
    return manifest;
}
