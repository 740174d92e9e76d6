#pragma once

#include <QString>

// Folders of the running user alone. Where the temporary directory is shared
// with other users (Linux), a folder the elevated tool writes to or runs from
// must be the running user's: created with no access for anyone else, and
// refused when it is a link or belongs to someone else.
namespace PrivateDirectory {

// Creates path with its missing parents, or accepts the folder that is
// there, and takes away any access of other users. False, with the reason,
// when it cannot be the user's own folder.
bool prepare(const QString &path, QString *reason = nullptr);

// An existing folder, not a link, that belongs to the running user.
bool isOwn(const QString &path);

// prepare(path); when path cannot be the user's own, a fresh private folder
// beside it ("<path>-XXXXXX") instead, with *refusal saying why path was
// refused. Empty when neither can be had.
QString prepareOrBeside(const QString &path, QString *refusal = nullptr);

// A new folder with a name of its own below parent ("<prefix>XXXXXX"), which
// only the running user (on Windows: and the administrators) can enter.
// Empty, with the reason, on failure.
QString createFresh(const QString &parent, const QString &prefix, QString *reason = nullptr);

} // namespace PrivateDirectory
