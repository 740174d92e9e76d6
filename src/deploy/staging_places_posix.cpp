#include "staging_places.h"

#include "build_settings.h"
#include "failure_reason.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

namespace {

// The elevated tool does not let the caller's environment say where the
// programs it runs are kept: the home folder comes from the user database. A
// build for tests takes $HOME, which each test's sandbox moves.
QString homeFolder()
{
    if (BuildSettings::runtimeOverrides())
        return QDir::homePath();
    struct passwd entry
    {
    };
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return QFile::decodeName(found->pw_dir);
}

} // namespace

namespace StagingPlaces {

QVector<Place> candidates()
{
    // Hardened machines mount the temporary folder noexec; the home's cache
    // folder is then the usual place left where programs may run.
    QVector<Place> places{{QDir::tempPath(), false}};
    const QString home = homeFolder();
    if (!home.isEmpty())
        places.append({home + QStringLiteral("/.cache/ZorvDeployTool"), true});
    return places;
}

bool allowsPrograms(const QString &dir, QString *reason)
{
    struct statvfs st
    {
    };
    if (::statvfs(QFile::encodeName(dir).constData(), &st) != 0)
        return FailureReason::fail(reason, FailureReason::systemError());
    if (st.f_flag & ST_NOEXEC)
        return FailureReason::fail(reason, QStringLiteral("its file system is mounted noexec"));
    return true;
}

} // namespace StagingPlaces
