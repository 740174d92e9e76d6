#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// One message of a Qt Linguist source file (.ts).
struct CatalogueEntry
{
    QString context;
    QString source;
    QString translation;
    // The translation element's type attribute: empty for a finished
    // translation, else "unfinished", "vanished", "obsolete".
    QString type;
};

// Reads every message of a .ts file; false with a reason on a broken file.
bool readCatalogue(const QString &path, QVector<CatalogueEntry> *entries, QString *error);

// Logs each line of a report of problems and returns a short summary for the
// failure message, which would cut a long report.
QString listed(const QStringList &report);
