#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Fake product installers for tests: copies of the fake_installer helper that
// record how they were called and then follow a script.
//
// Each copy reads its script from "<control dir>/<file name>.fake" and appends
// its argument list, as one compact JSON array per call, to
// "<control dir>/<file name>.calls". The control dir is the folder that the copy
// was created in (even when the copy is copied elsewhere and started there),
// or $ZORV_FAKE_INSTALLER_DIR when that is set (useful when the copy is
// downloaded to a folder the test does not choose). Without a script the copy
// exits with 0 at once.
//
// Script: one step per line, run in order; the program exits 0 after the last.
//   progress <text>        write <text> to $TMPDIR/zorv_install_progress.txt
//                          ("\n" in the text becomes a line feed)
//   sleep <ms>             pause
//   wait <path>            block until <path> exists (gives up after 120 s, exit 97)
//   touch <path>           create a file, with its folders
//   touch-install <name>   create <name> inside the "-installPath=" argument
//   install-launcher       create ZorvLauncher.exe where the engine looks for the
//                          installed launcher (SystemUtils, same environment)
//   crash                  abort (killed by SIGABRT)
//   hang                   never return
//   exit <code>            exit with <code>
// A step that fails exits with 98; an unknown step with 99.
namespace FakeInstaller {

// Written after the program's bytes (and before a signature) by create: the
// control dir of the copy, so that a copy started from somewhere else still
// finds its script.
constexpr char kControlDirMarker[] = "ZORV_FAKE_CONTROL_DIR=";

// The built helper program.
QString helperPath();

// Copies the helper to dir/name (executable) and writes its script there.
// Returns the copy's path, or an empty text on failure.
QString create(const QString &dir, const QString &name, const QStringList &script = {});

// Writes the script for a copy named name into controlDir.
bool writeScript(const QString &controlDir, const QString &name, const QStringList &script);

// The argument lists the copy at installerPath was called with, oldest first.
// controlDir defaults to the copy's folder.
QList<QStringList> calls(const QString &installerPath, const QString &controlDir = {});

} // namespace FakeInstaller
