#include "app_environment.h"
#include "display_scaling.h"
#include "modes.h"
#include "platform.h"
#include "startup.h"

#include <QApplication>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Qt has not parsed its own options yet, so this mirrors the pre-scan only to
// pick the platform plugin of command-line mode; the real mode decision is
// made on Qt's argument list below.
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
    // Command-line mode never opens a display, whatever DISPLAY or
    // QT_QPA_PLATFORM hold: under sudo, ssh or a service manager they often
    // name one that cannot be reached, and Qt would abort on it. Qt's own
    // "-platform" option wins over the environment and, unlike a changed
    // environment, is not handed on to the installers; Qt takes it out of
    // the argument list again.
    std::string headless = platform::headlessQtPlatform();
    char platformOption[] = "-platform";
    std::vector<char *> arguments(argv, argv + argc);
    if (mayBeCommandLineMode(argc, argv) && !headless.empty())
        arguments.insert(arguments.begin() + 1, {platformOption, headless.data()});
    arguments.push_back(nullptr);
    argc = int(arguments.size()) - 1;
    argv = arguments.data();

    DisplayScaling::enable();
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
