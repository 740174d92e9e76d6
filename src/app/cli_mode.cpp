#include "logger.h"
#include "modes.h"
#include "platform.h"

#include <QApplication>
#include <QDebug>

int runCommandLineMode(QApplication &app, const StartupScan &scan, const QString &region, bool anotherInstance)
{
    Q_UNUSED(app)
    Q_UNUSED(scan)

    platform::attachConsole();
    qInstallMessageHandler(consoleMessageHandler);

    qInfo() << "-------------Running in CLI mode" << "-------------";
    qInfo() << "-------------Region:" << region << "-------------";
    qInfo() << "-------------Version:" << QCoreApplication::applicationVersion() << "-------------";

    if (anotherInstance) {
        qCritical() << "Another instance of Zorv Deploy Tool is already running.";
        return 1;
    }

    // The deployment engine joins here.
    qCritical() << "Command-line deployment is not available in this build.";
    return 1;
}
