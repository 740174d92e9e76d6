#include "staging_places.h"

#include <QDir>

namespace StagingPlaces {

// The user's own %TEMP%; Windows has no mount flag that forbids running
// programs from a folder.
QVector<Place> candidates()
{
    return {{QDir::tempPath(), false}};
}

bool allowsPrograms(const QString &, QString *)
{
    return true;
}

} // namespace StagingPlaces
