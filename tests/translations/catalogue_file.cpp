/*
 * Streams a .ts file into a flat list of entries, and turns a list of problems into log lines plus
 * one summary. The reader remembers the name of the context it is in, so each entry carries it
 * along.
 */
#include "catalogue_file.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

bool readCatalogue(const QString &path, QVector<CatalogueEntry> *entries, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QXmlStreamReader xml(&file);
    QString context;
    CatalogueEntry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("context")) {
                // Cleared so that a context without a name cannot pass on the name of the one
                // before it.
                context.clear();
            } else if (name == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                entry = CatalogueEntry{context, {}, {}, {}};
            } else if (name == QLatin1String("source")) {
                entry.source = xml.readElementText();
            } else if (name == QLatin1String("translation")) {
                // Read before the text: readElementText() moves on to the end tag, which has no
                // attributes.
                entry.type = xml.attributes().value(QLatin1String("type")).toString();
                entry.translation = xml.readElementText();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            entries->append(entry);
        }
    }
    // A parse error ends the loop too. Messages completed before it stay in entries, so callers
    // must check the result.
    if (xml.hasError()) {
        *error = QStringLiteral("%1 at line %2").arg(xml.errorString()).arg(xml.lineNumber());
        return false;
    }
    return true;
}

QString listed(const QStringList &report)
{
    for (const QString &line : report)
        qWarning().noquote() << line;
    return QStringLiteral("%1 problem(s), listed above").arg(report.size());
}
