#include "deploy_tool.h"
#include "interrupt_watch.h"
#include "logger.h"
#include "modes.h"
#include "platform.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QTimer>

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

    QTimer::singleShot(0, &deployTool, &DeployTool::startCommandLineDeployment);
    const int code = app.exec();
    if (deployTool.resultPath.isEmpty())
        return code;
    DeployResult result = deployTool.result();
    result.exitCode = code;
    result.success = code == 0;
    // A deployment system reads the paths as the machine writes them.
    result.deployLogPath = QDir::toNativeSeparators(result.deployLogPath);
    for (ProductResult &product : result.products)
        product.installerPath = QDir::toNativeSeparators(product.installerPath);
    if (!DeployResultFile::write(deployTool.resultPath, result, &reason)) {
        qCritical().noquote() << "Cannot write the result file:" << resultPath << reason;
        return 1;
    }
    qInfo().noquote() << "Result written to:" << resultPath;
    return code;
}
