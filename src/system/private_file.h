#pragma once

#include <QString>

class QFile;

// Files that cross the trust boundary: opened or created without following a
// link, and judged by what was opened, not by what the name pointed at.
namespace PrivateFile {

// Opens path for appending (text mode), creating it for the running user
// alone when missing. A link, anything but a regular file, a file with more
// than one name, or a file of another user is refused: false, with the reason.
bool openForAppend(QFile &file, const QString &path, QString *reason = nullptr);

// Copies source to target, a new file (never an existing one) that only the
// running user can read and write, and run when the source could be run. False, with the reason, on failure;
// a partial target is removed.
bool copyNew(const QString &source, const QString &target, QString *reason = nullptr);

// Puts content at path whole or not at all: it goes to a new scratch file
// beside path (".<name>.XXXXXX", created fresh, never an existing file and
// never through a link), every write and the flush to the disk are checked,
// and only then is the scratch file renamed over path. The rename replaces
// whatever had the name (a link, a file of someone else's) and never writes
// into it; on any failure what was at path stays as it was and the scratch
// file is removed. The new file is readable by everyone and writable by the
// running user alone (on Windows: what its folder gives new files). False,
// with the reason.
bool replaceWhole(const QString &path, const QByteArray &content, QString *reason = nullptr);

// Whether replaceWhole(path, ...) can make its scratch file: tried for real,
// removed again, path left alone. False, with the reason.
bool canReplace(const QString &path, QString *reason = nullptr);

} // namespace PrivateFile
