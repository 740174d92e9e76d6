#pragma once

#include <QString>
#include <QVector>

// Where the installers that run may be staged, best first, and whether a
// file system there lets programs run. One source per platform.
namespace StagingPlaces {

struct Place
{
    QString folder;
    // A folder of the tool's own, made when missing and checked as any
    // private folder (ours, 0700, no link); otherwise a shared folder, such as
    // the temporary one, in which only a fresh folder of ours is made.
    bool ownFolder = false;
};

QVector<Place> candidates();

// Whether programs may be started from files in dir; false, with the reason,
// when its file system forbids it or cannot be asked.
bool allowsPrograms(const QString &dir, QString *reason = nullptr);

} // namespace StagingPlaces
