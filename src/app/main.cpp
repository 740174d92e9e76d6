#include "app_environment.h"
#include "modes.h"
#include "platform.h"
#include "startup.h"

#include <QApplication>

#include <cstring>

namespace {

// Qt has not parsed its own options yet, so this mirrors the pre-scan only to
// pick the offscreen platform for command-line mode on a machine without a
// display; the real mode decision is made on Qt's argument list below.
bool mayBeCommandLineMode(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--region=", 9) != 0 && argv[i][0] == '-')
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (mayBeCommandLineMode(argc, argv) && !platform::hasDisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);

    QStringList scanned;
    for (int i = 0; i < argc; ++i)
        scanned << QString::fromLocal8Bit(argv[i]);
    const StartupScan scan = prescanArguments(scanned);
    if (scan.hasRegion)
        AppEnvironment::setRegion(scan.regionCode);
    const QString region = AppEnvironment::region();

    QCoreApplication::setApplicationName(QStringLiteral("ZorvDeployTool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1.0020"));

    SingleInstanceGuard guard;
    const bool anotherInstance = !guard.acquire();

    if (scan.commandLineMode) {
        setApplicationIcon();
        return runCommandLineMode(app, scan, region, anotherInstance);
    }
    return runWindowMode(app, region, anotherInstance);
}
