#pragma once

#include "deploy_result.h"
#include "progress_tracker.h"

#include <QObject>
#include <QProcess>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFile;
class QTimer;

// The deployment engine: runs already-downloaded product installers one after
// another and reports the run through four signals. Command-line mode fills
// the settings with parseCommandLine; the window writes them directly before
// it moves the engine to a worker thread.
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

signals:
    void installProgress(QString productName, int progress);
    void installCompleted(bool success);
    void installStarted(QString productName);
    void installError(QString productName, QString errorMessage);

private slots:
    void onProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onProcessStarted();
    void onProcessError(QProcess::ProcessError error);
    void pollInstallProgress();
    void finishCommandLineDeployment(bool success);
    void onCommandLineInstallError();

private:
    bool installNextProduct();
    bool installProduct(const QString &productName, const QString &installerPath, const QString &targetPath);
    QString installerPathFor(const QString &productName) const;
    bool stageInstaller(const QString &path);
    void removeStagingFolder();
    void completeRun(bool success);
    void stopPolling();
    void resolveConfigLocations(const QString &configPath, const std::function<QString(const QString &)> &fileText);
    bool checkConfigLocations();

    QStringList productQueue;
    int currentIndex = 0;
    QString currentProduct;

    ProgressTracker m_progress;
    QTimer *m_pollTimer = nullptr;
    // What runs is a copy of each installer in a folder of our own, made
    // fresh for the run; its signature (and MD5, where known) is checked on
    // the copy, so that nobody can swap the file between the check and the
    // start. Installers by their given path, to their checked copy.
    QHash<QString, QString> m_stagedInstallers;
    QString m_stagingDir;
    // Opened once by initDeployLog and kept open, so that a name swapped in
    // the folder later is never written through.
    std::unique_ptr<QFile> m_deployLog;
    bool m_completed = false;
    bool m_startFailed = false;
    RunRecorder m_record;
    // Found in the configuration file: what is wrong with its paths and
    // digests, and the installers it names, which must all be there.
    QStringList m_configProblems;
    QStringList m_configInstallers;
};
