#include "deploy_tool.h"
#include "interrupt_watch.h"
#include "logger.h"
#include "modes.h"
#include "platform.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QTimer>

#include <optional>

int runCommandLineMode(QApplication &app, const StartupScan &scan, const QString &region,
                       bool anotherInstance)
{
    platform::attachConsole();
    qInstallMessageHandler(consoleMessageHandler);

    qInfo() << "-------------Running in CLI mode"
            << "-------------";
    qInfo() << "-------------Region:" << region << "-------------";
    qInfo() << "-------------Version:" << QCoreApplication::applicationVersion() << "-------------";

    if (anotherInstance) {
        qCritical() << "Another instance of Zorv Deploy Tool is already running.";
        return 1;
    }

    // Made before the engine and gone after it: until the engine has let
    // its installer end and removed its staging folder, Ctrl+C, SIGTERM and
    // a hang-up only ask it to stop.
    InterruptWatch interrupts;
    DeployTool deployTool(region);
    QObject::connect(&interrupts, &InterruptWatch::interrupted, &deployTool, &DeployTool::interrupt);
    if (!deployTool.parseCommandLine(argumentsForEngine(QCoreApplication::arguments(), scan.regionArgIndex)))
        return 1;

    if (!deployTool.downloadTo.isEmpty())
        return runLayoutDownload(app, deployTool.downloadTo, region, interrupts);
    // Refused before anything is installed: a run whose result cannot be
    // written leaves the deployment system guessing.
    const QString resultPath = QDir::toNativeSeparators(deployTool.resultPath);
    QString reason;
    if (!resultPath.isEmpty() && !DeployResultFile::checkWritable(deployTool.resultPath, &reason)) {
        qCritical().noquote() << "Cannot write the result file:" << resultPath << reason;
        return 1;
    }

    // The engine reports the end of the run once, with its result (the
    // result file already written, or the reason it could not be in the
    // result); the process ends here, with the result's exit code.
    std::optional<DeployResult> ended;
    QObject::connect(&deployTool, &DeployTool::finished, &app, [&ended](const DeployResult &result) {
        ended = result;
        QCoreApplication::exit(result.exitCode);
    });
    QTimer::singleShot(0, &deployTool, &DeployTool::startCommandLineDeployment);
    app.exec();
    if (!ended) {
        qCritical() << "Deployment ended without a result";
        return 1;
    }
    return ended->exitCode;
}
