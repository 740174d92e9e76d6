/*
 * Answers where things are or belong on this machine, from registry values, shell folders, the
 * launcher's ini file and the list of drives. Raw platform strings are turned into QString with
 * forward slashes near the point of reading, and the decisions on paths are left to PathRules. The
 * workspace lookup builds on the launcher's data directory, which is mapped to the console user,
 * and falls back on the drive with the most free space. The client identifier and that drive are
 * kept in globals under one mutex.
 */
#include "system_utils.h"

#include "path_rules.h"
#include "platform.h"
#include "private_directory.h"
#include "product_table.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

namespace {

// The client identifier is kept in the Render's key, shared with it.
const char *renderKey()
{
    return Products::get(Products::Id::Render).registryKey;
}
const char *launcherUninstallKey()
{
    return Products::get(Products::Id::Launcher).uninstallKey;
}
const char *launcherKey()
{
    return Products::get(Products::Id::Launcher).registryKey;
}

// The process-wide caches: filled once, never invalidated.
QMutex g_cacheMutex;
// An empty string means "not filled yet" for both caches. QMutex is not recursive by default and
// getCid() and driveWithMostFreeSpace() both hold it to their end, so neither may call the other.
QString g_cid;
QString g_bestDrive;

// A number is rendered in decimal, so 42 gives "42". A missing value and a value of another type
// both give an empty string, which callers treat as "not there".
QString textOf(const std::optional<platform::RegistryValue> &value)
{
    if (!value)
        return {};
    switch (value->type) {
    case platform::RegistryValue::Type::Text:
        return QString::fromStdString(value->text);
    case platform::RegistryValue::Type::Number:
        return QString::number(value->number);
    case platform::RegistryValue::Type::Other:
        break;
    }
    return {};
}

// Only a text value names a path; any other type leaves fallback in place.
QString textValueOr(platform::Hive hive, const char *key, const char *name, const QString &fallback)
{
    const auto value = platform::readRegistryValue(hive, key, name);
    if (value && value->type == platform::RegistryValue::Type::Text)
        return QString::fromStdString(value->text);
    return fallback;
}

QString slashedShellFolder(platform::ShellFolder folder)
{
    return QString::fromStdString(platform::shellFolder(folder)).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace

QString SystemUtils::getCid()
{
    // The lock is held across the registry read and write, so two threads asking at once cannot
    // each create an identifier.
    QMutexLocker lock(&g_cacheMutex);
    if (!g_cid.isEmpty())
        return g_cid;

    using platform::RegistryValue;
    QString cid = textOf(platform::readRegistryValue(platform::Hive::CurrentUser, renderKey(), "CID"));
    if (!cid.isEmpty()) {
        // "Zuerst" records whether this call found the identifier (0) or had to create it (1). A
        // later call in the same process returns from the cache and leaves the value alone.
        platform::writeRegistryValue(platform::Hive::CurrentUser, renderKey(), "Zuerst",
                                     RegistryValue::fromNumber(0));
    } else {
        // toString() gives 38 characters, 32 hex digits with two braces and four hyphens; removing
        // those six leaves the bare digits.
        cid = QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
        platform::writeRegistryValue(platform::Hive::CurrentUser, renderKey(), "CID",
                                     RegistryValue::fromText(cid.toStdString()));
        platform::writeRegistryValue(platform::Hive::CurrentUser, renderKey(), "Zuerst",
                                     RegistryValue::fromNumber(1));
    }
    g_cid = cid;
    qInfo("GetCid: %s", qUtf8Printable(cid));
    return cid;
}

QString SystemUtils::launcherDataDir()
{
    return mapToConsoleUser(slashedShellFolder(platform::ShellFolder::RoamingAppData) + QLatin1Char('/') +
                            Products::get(Products::Id::Launcher).identifier);
}

QString SystemUtils::workspacePath(bool *isDefault)
{
    const QSettings launcherSettings(launcherDataDir() + QStringLiteral("/usr/usr.ini"), QSettings::IniFormat);
    // The key is "Dir" in the [libPath] section. Only a recorded folder that still exists clears
    // chosenByDefault; an empty entry and a vanished folder both lead to the default drive.
    const QString configured = launcherSettings.value(QStringLiteral("libPath/Dir")).toString();

    QString path;
    bool chosenByDefault = true;
    if (configured.isEmpty()) {
        path = driveWithMostFreeSpace() + QStringLiteral("/Zorv WorkSpace");
    } else if (QFileInfo::exists(configured)) {
        path = configured;
        chosenByDefault = false;
    } else {
        path = driveWithMostFreeSpace() + QStringLiteral("Zorv WorkSpace");
    }
    if (isDefault)
        *isDefault = chosenByDefault;
    qInfo() << "get workspace path : " << path;
    return PathRules::normalizeSlashes(path);
}

QString SystemUtils::defaultInstallPath(bool currentUserOnly, const QString &productName)
{
    QString base;
    if (currentUserOnly) {
        base = slashedShellFolder(platform::ShellFolder::RoamingAppData);
        // An unknown shell folder gives an empty base, which would turn the result into "/Zorv/"
        // plus the product name, so each branch has its own substitute.
        if (base.isEmpty())
            base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                       .replace(QLatin1Char('\\'), QLatin1Char('/'));
    } else {
        base = slashedShellFolder(platform::ShellFolder::ProgramFiles);
        if (base.isEmpty())
            base = QStringLiteral("C:/Program Files");
    }
    return base + QStringLiteral("/Zorv/") + productName;
}

QString SystemUtils::defaultLauncherInstallDir(bool currentUserOnly)
{
    const QString base = slashedShellFolder(currentUserOnly ? platform::ShellFolder::RoamingAppData
                                                     : platform::ShellFolder::ProgramFiles);
    return base + QStringLiteral("/Zorv/") + Products::get(Products::Id::Launcher).name();
}

bool SystemUtils::findInstalledLauncher(QString *path)
{
    QString candidate;
    for (const platform::Hive hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine}) {
        // The uninstall record's DisplayIcon is read as the path of the executable. A path that no
        // longer exists in the user hive does not end the search; the machine hive is still asked.
        candidate = PathRules::normalizeSlashes(textValueOr(hive, launcherUninstallKey(), "DisplayIcon", candidate));
        if (!candidate.isEmpty() && QFileInfo::exists(candidate)) {
            if (path)
                *path = candidate;
            return true;
        }
    }
    return false;
}

bool SystemUtils::isFirstInstall()
{
    for (const platform::Hive hive : {platform::Hive::CurrentUser, platform::Hive::LocalMachine}) {
        // The presence of the value in either hive is enough; its type and content are not looked
        // at.
        if (platform::readRegistryValue(hive, launcherKey(), "FirstInstall"))
            return false;
    }
    return true;
}

QString SystemUtils::osVersionString()
{
    return QStringLiteral("OS: %1 %2")
        .arg(QSysInfo::prettyProductName(), PathRules::kernelVersionTriplet(QSysInfo::kernelVersion()));
}

QString SystemUtils::systemLanguage()
{
    // The low ten bits of a Windows language identifier hold the primary language, the bits above
    // it the regional variant. 0x0804 & 0x3ff is 0x04, hence "zh-cn"; 0x0409 & 0x3ff is 0x09,
    // hence "en".
    constexpr std::uint16_t primaryLanguageMask = 0x3ff;
    constexpr std::uint16_t chinese = 0x04;
    return (platform::userDefaultLanguageId() & primaryLanguageMask) == chinese ? QStringLiteral("zh-cn")
                                                                                 : QStringLiteral("en");
}

QString SystemUtils::mapToConsoleUser(const QString &path)
{
    return PathRules::mapToProfile(
        path, QString::fromStdString(platform::profilesFolderName()),
        [] { return QString::fromStdString(platform::consoleUserName()); },
        [](const QString &p) { return QFileInfo::exists(p); });
}

QString SystemUtils::driveWithMostFreeSpace()
{
    QMutexLocker lock(&g_cacheMutex);
    if (!g_bestDrive.isEmpty())
        return g_bestDrive;

    QVector<QPair<QString, quint64>> fixedDrives;
    for (const platform::Drive &drive : platform::drives()) {
        if (drive.type != platform::DriveType::Fixed)
            continue;
        QString root = QDir(QString::fromStdString(drive.root)).absolutePath();
        if (root.isEmpty())
            continue;
        // absolutePath() drops a trailing slash except on a root: "D:\" already gives "D:/", while
        // a mount such as "/mnt/data" needs the slash added.
        if (!root.endsWith(QLatin1Char('/')))
            root.append(QLatin1Char('/'));
        fixedDrives.append({root, freeBytesAvailable(root)});
    }
    // When no drive is found the cache stays empty, so the next call looks through the drives
    // again.
    g_bestDrive = PathRules::driveWithMostFreeSpace(fixedDrives);
    qInfo() << "max disk : " << g_bestDrive;
    return g_bestDrive;
}

quint64 SystemUtils::freeBytesAvailable(const QString &dir)
{
    QString volumePath = dir;
    if (!volumePath.endsWith(QDir::separator()))
        volumePath.append(QDir::separator());
    return platform::freeBytesAvailable(volumePath.toStdString()).value_or(0);
}

QString SystemUtils::defaultLogDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/ZorvLogs");
}

QString SystemUtils::privateLogDirectory(QString *refusal)
{
    QString reason;
    const QString wanted = defaultLogDirectory();
    const QString dir = PrivateDirectory::prepareOrBeside(wanted, &reason);
    // The reason is passed on only when a folder other than the wanted one, or none, came back;
    // otherwise *refusal is emptied.
    if (refusal)
        *refusal = dir == wanted ? QString() : reason;
    return dir;
}
