#pragma once

#include <QString>

// Where the single-instance key of a POSIX system lives. Two runs of one user
// must meet at the same key whatever else differs between them, so the
// temporary folder is no candidate: TMPDIR is set per program (build systems,
// hardened service units) far more often than the folders below.
struct InstanceKeyPlaces
{
    // The user's runtime folder ($XDG_RUNTIME_DIR), empty when unset.
    QString runtimeDir;
    bool root = false;
    // Root's runtime folder.
    QString rootRunDir = QStringLiteral("/run");
    QString homeDir;
};

// The places of this process.
InstanceKeyPlaces instanceKeyPlaces();

// The first of: the runtime folder, when only the user can write to it; for
// root, rootRunDir on the same terms; a private folder below the home folder
// (created when missing, mode 0700), when only the user can write to the home
// folder. Empty when none of them is the user's alone.
QString instanceKeyFolder(const InstanceKeyPlaces &places);
