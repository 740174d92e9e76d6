#pragma once

#include <QList>
#include <QString>

// One installer the demo service offers.
struct CatalogEntry
{
    QString product;  // lower-case deployment identifier, e.g. "zorvlauncher"
    QString filePath; // absolute
    QString fileName;
    QString version;
    qint64 size = 0;
    QString md5;     // lower-case hex
    QString urlPath; // "/installers/<version>/<file name>"
};

// The installers behind the service, measured once when loaded: the service
// answers with these sizes and digests, so the files must not change while it
// runs.
class DemoCatalog final
{
public:
    // An INI file with one group per product: "file" (relative to the
    // catalogue's folder, or absolute) and "version".
    bool load(const QString &iniPath, QString *error);
    bool add(const QString &product, const QString &filePath, const QString &version, QString *error);

    const CatalogEntry *forProduct(const QString &product) const;
    const CatalogEntry *forUrlPath(const QString &path) const;
    const QList<CatalogEntry> &entries() const { return m_entries; }

private:
    QList<CatalogEntry> m_entries;
};
