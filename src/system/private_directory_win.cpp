#include "private_directory.h"

#include "failure_reason.h"
#include "win_security.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <sddl.h>

// The temporary directory on Windows lies in the user's own profile, which
// other users cannot enter; preparing a folder there is creating it. Fresh
// folders (staging of installers) still get an ACL of their own, so that
// their protection does not depend on where the temporary directory is.
namespace PrivateDirectory {

namespace {

using FailureReason::fail;

} // namespace

bool prepare(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return fail(reason, QStringLiteral("it is a link or not a folder"));
    if (!QDir().mkpath(path))
        return fail(reason, QStringLiteral("cannot create the folder"));
    return true;
}

bool isOwn(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

QString prepareOrBeside(const QString &path, QString *refusal)
{
    if (prepare(path, refusal))
        return path;
    return createFresh(QFileInfo(path).absolutePath(), QFileInfo(path).fileName() + QLatin1Char('-'));
}

QString createFresh(const QString &parent, const QString &prefix, QString *reason)
{
    const std::wstring sddl = WinSecurity::userAndAdministratorsOnly();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() ||
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        fail(reason, QStringLiteral("cannot build the folder's access list"));
        return {};
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;

    QString created;
    // A name that exists already is never taken over; another is drawn.
    for (int attempt = 0; attempt < 16 && created.isEmpty(); ++attempt) {
        const QString name = prefix + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString path = QDir(parent).filePath(name);
        if (CreateDirectoryW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), &attributes))
            created = path;
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(descriptor);
    if (created.isEmpty())
        fail(reason, QStringLiteral("cannot create a private folder in %1").arg(parent));
    return created;
}

} // namespace PrivateDirectory
