// Stand-in for a product installer, for tests. See fake_installer_kit.h for
// the script language and where the script and the call record live.

#include "fake_installer_kit.h"
#include "system_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

QString controlDir(const QString &self)
{
    const QString dir = qEnvironmentVariable("ZORV_FAKE_INSTALLER_DIR");
    if (!dir.isEmpty())
        return dir;
    QFile file(self);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // The program's own copy of the marker text is not preceded by a
        // line feed, nor followed by a path and one.
        const QByteArray marker = '\n' + QByteArray(FakeInstaller::kControlDirMarker);
        // The last occurrence is the one create appended behind the program's bytes. A signature
        // may follow it, so the line need not end the file.
        const int at = bytes.lastIndexOf(marker);
        const int start = at + marker.size();
        // Without a marker, at is -1 but start is still positive, so end is set to -1 to make the
        // test below fail and leave found empty.
        const int end = at >= 0 ? bytes.indexOf('\n', start) : -1;
        const QByteArray found = end > start ? bytes.mid(start, end - start) : QByteArray();
        // A zero byte cannot be part of a path, so such a match is binary data and the program's
        // own folder is used instead.
        if (!found.isEmpty() && !found.contains('\0'))
            return QString::fromUtf8(found);
    }
    return QFileInfo(self).absolutePath();
}

void recordCall(const QString &base, const QStringList &args)
{
    QFile file(base + QStringLiteral(".calls"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // Compact JSON escapes line feeds inside arguments, so each call stays on one line and calls()
    // can split the record at line feeds. Append mode keeps the earlier calls.
    file.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact));
    file.write("\n");
}

bool touch(const QString &path)
{
    // The result of mkpath needs no check of its own, since the open below fails when the folder
    // is missing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("fake installed file\n");
    return true;
}

QString argumentValue(const QStringList &args, const QString &prefix)
{
    // The first match wins; no match and an empty value both give an empty text.
    for (const QString &arg : args) {
        if (arg.startsWith(prefix))
            return arg.mid(prefix.size());
    }
    return {};
}

void writeProgress(const QString &text)
{
    // Each progress step replaces the whole file, so it holds the latest text and no history.
    QFile file(QDir::tempPath() + QStringLiteral("/zorv_install_progress.txt"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
}

bool waitForFile(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    // Long enough for any loaded machine; a test that never releases fails
    // by its own timeout anyway.
    while (!QFile::exists(path)) {
        // The file is looked for before the clock, so a file that already exists ends the wait at
        // once.
        if (clock.elapsed() > 120000)
            return false;
        QThread::msleep(20);
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    // The base uses the name the program was started under: "Setup.exe" with the control dir
    // "/t/in" gives "/t/in/Setup.exe.fake" for the script and "/t/in/Setup.exe.calls" for the
    // record. A copy started elsewhere must therefore keep its file name to find them.
    const QString base = controlDir(self) + QLatin1Char('/') + QFileInfo(self).fileName();
    const QStringList args = QCoreApplication::arguments().mid(1);
    // Recording comes before the script, so a call that then crashes, hangs or fails is recorded
    // too.
    recordCall(base, args);

    QFile script(base + QStringLiteral(".fake"));
    if (!script.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QStringList steps = QString::fromUtf8(script.readAll()).split(QLatin1Char('\n'));

    for (const QString &line : steps) {
        const QString step = line.trimmed();
        const QString command = step.section(QLatin1Char(' '), 0, 0);
        // Everything behind the first space is the value, so "touch /a b/c" yields the path "/a
        // b/c" without quoting.
        const QString value = step.section(QLatin1Char(' '), 1);
        if (command.isEmpty() || command.startsWith(QLatin1Char('#'))) {
            continue;
        } else if (command == QLatin1String("progress")) {
            // Steps are split at line feeds, so a progress text has to spell one as a backslash
            // and an n, which is turned back here.
            writeProgress(QString(value).replace(QLatin1String("\\n"), QLatin1String("\n")));
        } else if (command == QLatin1String("sleep")) {
            QThread::msleep(value.toULong());
        } else if (command == QLatin1String("wait")) {
            if (!waitForFile(value))
                return 97;
        } else if (command == QLatin1String("touch")) {
            if (!touch(value))
                return 98;
        } else if (command == QLatin1String("touch-install")) {
            if (!touch(argumentValue(args, QStringLiteral("-installPath=")) + QLatin1Char('/') + value))
                return 98;
        } else if (command == QLatin1String("install-launcher")) {
            // This path has to match installedLauncherExecutable() in the fixture, which init()
            // uses to remove the file between tests.
            if (!touch(SystemUtils::defaultLauncherInstallDir(false) + QStringLiteral("/ZorvLauncher.exe")))
                return 98;
        } else if (command == QLatin1String("crash")) {
            // abort need not flush the stdio buffers, so pending output is written first.
            std::fflush(nullptr);
            std::abort();
        } else if (command == QLatin1String("hang")) {
            for (;;)
                QThread::sleep(60);
        } else if (command == QLatin1String("exit")) {
            return value.toInt();
        } else {
            std::fprintf(stderr, "fake_installer: unknown step '%s'\n", qPrintable(step));
            return 99;
        }
    }
    return 0;
}
