#pragma once

#include "deploy_log.h"
#include "deploy_result.h"
#include "product_table.h"
#include "progress_tracker.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class InstallerStaging;
class QTimer;

// The deployment engine: runs already-downloaded product installers one after
// another and reports the run through four signals, then ends it with one
// result (finished). Command-line mode fills the settings with
// parseCommandLine; the window writes them directly before it moves the
// engine to a worker thread. The engine never ends the process: its owner
// does, from the result.
class DeployTool final : public QObject
{
    Q_OBJECT

public:
    explicit DeployTool(const QString &region, QObject *parent = nullptr);
    ~DeployTool() override;
    Q_DISABLE_COPY_MOVE(DeployTool)

    // Settings: named like the command-line options and configuration keys.
    QString launcherPath;
    QString renderPath;
    QString litePath;
    QStringList pluginPaths;
    QString logDirPath;
    QString labSecret; // handed to the installers only, never logged
    QString workspacePath;
    QString installPath;
    bool useCid = false;
    bool agreeEula = false;
    bool isForCurrentUser = true;
    // The member above that names a product's installer (launcherPath for
    // the Launcher, ...).
    QString &installerPathSetting(Products::Id product);
    const QString &installerPathSetting(Products::Id product) const;
    // MD5 (hex digits, any case) of an installer, by its path, where the
    // caller knows it (the window has it from the service); the copy that
    // runs must match.
    QHash<QString, QString> expectedMd5;
    // Command-line mode only: download the installers into this folder
    // instead of deploying; write the run's result file here.
    QString downloadTo;
    QString resultPath;

    // Lower-case region code given to the constructor.
    const QString region;
    // Empty until initDeployLog has opened the deployment log.
    QString deployLogPath;

    bool parseCommandLine(const QStringList &arguments);
    void loadConfigFile(const QString &path);
    bool validateSettings();
    void initDeployLog();
    bool checkPathFormat(const QString &path, const QString &label);

    void appendDeployLog(const QString &message);
    void logInfo(const QString &message);
    void logWarning(const QString &message);
    void logError(const QString &message);

    // Full path of the progress file that installers write.
    static QString progressFilePath();

    // What the last run did, product by product.
    const DeployResult &result() const { return m_record.result(); }

public slots:
    bool installSelectedProducts();
    void startCommandLineDeployment();
    // A request from outside to stop (a signal, a console event): no further
    // installer starts, the running one is let end, and the run ends as a
    // failure with "Deployment interrupted".
    void interrupt();

signals:
    void installProgress(QString productName, int progress);
    void installCompleted(bool success);
    void installStarted(QString productName);
    void installError(QString productName, QString errorMessage);
    // Why the installer process failed, in the system's words ("Process
    // crashed", "execvp: Permission denied"), emitted just before its
    // installError, whose message names only the error's number.
    void installErrorReason(QString productName, QString reason);
    // The run has ended: once per run, after everything else it reported
    // (installCompleted, or installError for an installer that could not be
    // started), whichever way it ended (success, failure, refusal before
    // anything ran, interrupt). The result is the run's one verdict; with
    // resultPath set, its file has been written (or the result says why not).
    void finished(const DeployResult &result);

private slots:
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessStarted();
    void onProcessError(QProcess::ProcessError error);
    void pollInstallProgress();
    void finishCommandLineDeployment(bool success);

private:
    bool installNextProduct();
    bool installProduct(const QString &productName, const QString &installerPath, const QString &targetPath);
    QString installerPathFor(const QString &productName) const;
    bool prepareStaging();
    bool stageInstaller(const QString &path);
    bool interruptRequested() const;
    bool installerRuns() const;
    // Ends the run once. announce: whether installCompleted reports it (a
    // failed start is reported by installError alone).
    void completeRun(bool success, bool announce = true);
    void writeResultFile();
    void stopPolling();
    void resolveConfigLocations(const QString &configPath, const std::function<QString(const QString &)> &fileText);
    bool checkConfigLocations();

    QStringList productQueue;
    int currentIndex = 0;
    QString currentProduct;

    ProgressTracker m_progress;
    QTimer *m_pollTimer = nullptr;
    QPointer<QProcess> m_process;
    // What runs is the checked copy of each installer in the staging folder
    // of the run. Installers by their given path, to their checked copy.
    std::unique_ptr<InstallerStaging> m_staging;
    QHash<QString, QString> m_checkedCopies;
    DeployLog m_deployLog;
    bool m_completed = false;
    bool m_interrupted = false;
    // Run by startCommandLineDeployment: the run ends with a closing line.
    bool m_commandLine = false;
    RunRecorder m_record;
    // Found in the configuration file: what is wrong with its paths and
    // digests, and the installers it names, which must all be there.
    QStringList m_configProblems;
    QStringList m_configInstallers;
};
