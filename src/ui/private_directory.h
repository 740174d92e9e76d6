#pragma once

#include <QString>

// The folder that installers are downloaded to and started from. Where the
// temporary directory is shared with other users (Linux), the folder must be
// the running user's alone: created with no access for anyone else, and
// refused when it is a link or belongs to someone else.
namespace PrivateDirectory {

// Creates path with its missing parents, or accepts the folder that is
// there, and takes away any access of other users. False, with the reason,
// when it cannot be the user's own folder.
bool prepare(const QString &path, QString *reason = nullptr);

// An existing folder, not a link, that belongs to the running user.
bool isOwn(const QString &path);

} // namespace PrivateDirectory
