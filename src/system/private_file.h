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

} // namespace PrivateFile
