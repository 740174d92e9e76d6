/*
 * Picks one staging folder at construction, then copies each installer into a numbered subfolder
 * of it and returns the path of the copy. The constructor tries the places in order and keeps the
 * first that passes. If none does, m_folder stays empty, stage() fails at once and the destructor
 * has nothing to remove. The copies go with the object, so it must outlive the installers started
 * from them.
 */
#include "installer_staging.h"

#include "file_digest.h"
#include "private_directory.h"
#include "private_file.h"

#include <QDir>
#include <QFileInfo>

InstallerStaging::InstallerStaging(const QVector<StagingPlaces::Place> &places)
{
    for (const StagingPlaces::Place &place : places) {
        QString reason;
        if (place.ownFolder && !PrivateDirectory::prepare(place.folder, &reason)) {
            m_refusals << QStringLiteral("%1 (%2)").arg(place.folder, reason);
            continue;
        }
        // Asked of the folder that was made, which lies on the file system
        // that the copies will be run from.
        const QString folder = PrivateDirectory::createFresh(place.folder, QStringLiteral("ZorvStaging-"), &reason);
        if (folder.isEmpty() || !StagingPlaces::allowsPrograms(folder, &reason)) {
            // The destructor knows only m_folder, so a fresh folder that is turned down has to be
            // removed here.
            if (!folder.isEmpty())
                QDir(folder).removeRecursively();
            m_refusals << QStringLiteral("%1 (%2)").arg(place.folder, reason);
            continue;
        }
        m_folder = folder;
        return;
    }
}

InstallerStaging::~InstallerStaging()
{
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

InstallerStaging::Result InstallerStaging::stage(const QString &path, const QString &md5)
{
    if (m_folder.isEmpty())
        return {{}, QStringLiteral("Failed to copy installer %1: no staging folder").arg(path)};
    // One folder per installer, so that two of the same file name never meet.
    const QString folder = m_folder + QLatin1Char('/') + QString::number(++m_staged);
    // The counter has gone up already, so a failed attempt uses up its number and a second try
    // gets a new folder.
    const QString copy = folder + QLatin1Char('/') + QFileInfo(path).fileName();
    QString reason;
    if (!QDir().mkdir(folder))
        return {{}, QStringLiteral("Failed to copy installer %1: cannot create %2").arg(path, folder)};
    if (!PrivateFile::copyNew(path, copy, &reason))
        return {{}, QStringLiteral("Failed to copy installer %1: %2").arg(path, reason)};
    // A copy that fails the check stays on disk until the destructor runs, but its path is not
    // returned.
    if (!md5.isEmpty() && FileDigest::md5Hex(copy) != md5.toLower())
        return {{},
                QStringLiteral("Installer MD5 verification failed: %1").arg(QDir::toNativeSeparators(path))};
    return {copy, {}};
}
