/*
 * Reads the INI catalogue into a list of entries and answers lookups by product or by URL path.
 * load() walks the INI groups and hands them to add(), which checks the names, hashes the file and
 * appends the entry. A failure travels back as false with the reason in *error, and entries
 * appended before it stay in the list. Both lookups scan the list and return nullptr when nothing
 * matches.
 */
#include "demo_catalog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// Names that go into a download address as they are.
bool isPlainName(const QString &name)
{
    // The first character cannot be '.' or '-', so ".." is refused, and without '/' a name stays a
    // single path segment. An empty string fails too.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch();
}

} // namespace

bool DemoCatalog::load(const QString &iniPath, QString *error)
{
    // QSettings takes a missing file as empty settings without an error status, so absence is
    // tested first.
    if (!QFileInfo(iniPath).isFile())
        return fail(error, QStringLiteral("no catalogue at %1").arg(iniPath));
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return fail(error, QStringLiteral("cannot read %1").arg(iniPath));
    const QDir base = QFileInfo(iniPath).absoluteDir();
    const QStringList groups = ini.childGroups();
    if (groups.isEmpty())
        return fail(error, QStringLiteral("%1 names no installer").arg(iniPath));
    for (const QString &product : groups) {
        ini.beginGroup(product);
        const QString file = ini.value(QStringLiteral("file")).toString();
        const QString version = ini.value(QStringLiteral("version")).toString();
        ini.endGroup();
        if (file.isEmpty())
            return fail(error, QStringLiteral("[%1] names no file").arg(product));
        if (!add(product, base.absoluteFilePath(file), version, error))
            return false;
    }
    return true;
}

bool DemoCatalog::add(const QString &product, const QString &filePath, const QString &version, QString *error)
{
    CatalogEntry entry;
    entry.product = product.toLower();
    entry.filePath = QFileInfo(filePath).absoluteFilePath();
    entry.fileName = QFileInfo(filePath).fileName();
    entry.version = version;
    if (!isPlainName(entry.fileName) || !isPlainName(version))
        return fail(error,
                    QStringLiteral("[%1]: file name and version may hold only letters, digits, '.', '_' "
                                   "and '-'")
                        .arg(product));
    // The name is lower-case by now, so groups that differ only in letter case count as
    // duplicates.
    if (forProduct(entry.product))
        return fail(error, QStringLiteral("[%1] is listed twice").arg(product));

    QFile file(entry.filePath);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !md5.addData(&file))
        return fail(error, QStringLiteral("cannot read %1").arg(entry.filePath));
    entry.size = file.size();
    entry.md5 = QString::fromLatin1(md5.result().toHex());
    // Version "1.4.2" and file "setup.exe" give "/installers/1.4.2/setup.exe", the two-segment
    // form that DemoService routes to download().
    entry.urlPath = QStringLiteral("/installers/%1/%2").arg(entry.version, entry.fileName);
    m_entries.append(entry);
    return true;
}

// The comparison is case-sensitive, so callers pass the name in lower case. The pointer refers
// into m_entries; use it while the list is unchanged.
const CatalogEntry *DemoCatalog::forProduct(const QString &product) const
{
    for (const CatalogEntry &entry : m_entries) {
        if (entry.product == product)
            return &entry;
    }
    return nullptr;
}

const CatalogEntry *DemoCatalog::forUrlPath(const QString &path) const
{
    for (const CatalogEntry &entry : m_entries) {
        if (entry.urlPath == path)
            return &entry;
    }
    return nullptr;
}
