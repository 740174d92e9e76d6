#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// The other local user of the attack tests: the tests run as root (the tool
// runs elevated), and what an attacker would do runs as "nobody".
namespace Attacker {

// Empty when the attacks can be staged here, otherwise why not (run as
// another user than root, nobody cannot reach the sandbox).
QString unavailable();

// Runs a POSIX shell script as nobody; true when it exits with 0. Its output
// goes to *output when given.
bool run(const QString &script, QString *output = nullptr);

// A folder like the machine's shared temporary folder (sticky, writable by
// everyone) named name inside the sandbox, whose root is opened for passing
// through.
QString sharedTemporaryFolder(const QString &name = QStringLiteral("shared-tmp"));

// Starts program as nobody (it must be where nobody can read it).
void start(QProcess &process, const QString &program, const QStringList &arguments);

// Hands path (not what is in it) to nobody.
bool giveAway(const QString &path);

// A file only root can read or write, holding text; for links to point at.
bool writeRootOnlyFile(const QString &path, const QByteArray &text);

// The local time stamps (QDateTime format) from the last second to seconds
// ahead, separated by spaces, so that a script can plant a name for each.
QString nextSeconds(const QString &dateFormat, int seconds);

} // namespace Attacker
