#pragma once

#include "staging_places.h"

#include <QString>
#include <QStringList>

// The folder that the copies of the installers run from. What runs is a copy
// of each installer in a folder of the tool's own, made fresh (0700) below
// the first place whose file system lets programs run; each copy is checked
// there, so that nobody can swap the file between the check and the start.
// The folder goes, with everything in it, when the object goes.
class InstallerStaging final
{
public:
    struct Result
    {
        QString copy;    // empty on failure
        QString failure; // a message for the log
    };

    // Makes the folder below the first usable place; see isReady().
    explicit InstallerStaging(const QVector<StagingPlaces::Place> &places = StagingPlaces::candidates());
    ~InstallerStaging();
    InstallerStaging(const InstallerStaging &) = delete;
    InstallerStaging &operator=(const InstallerStaging &) = delete;

    bool isReady() const { return !m_folder.isEmpty(); }
    QString folder() const { return m_folder; }
    // Each place passed over, in order, as "<folder> (<reason>)".
    QStringList refusals() const { return m_refusals; }

    // Copies the installer at path into a folder of its own below folder(),
    // keeping its file name (installers may look at it), and checks the copy
    // against md5 (hex digits, any case) when one is given.
    Result stage(const QString &path, const QString &md5 = QString());

private:
    QString m_folder;
    QStringList m_refusals;
    int m_staged = 0;
};
