#pragma once

#include "download_result.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <memory>

class InstallerLookup;
class PartialDownload;
class QNetworkAccessManager;
class QTimer;
class TransferAttempt;
class VersionQueries;
struct TransferResult;
struct VersionAnswer;

// One lookup request to the installer-information service. Only product and
// region reach the service; the other fields travel with the request.
struct InstallerRequest
{
    QString product;
    QString version;
    QString platform;
    QString architecture;
    QString language;
    QString region;

    // What the tool always asks for: the latest 64-bit Windows installer,
    // in English, for the region.
    static InstallerRequest latest(const QString &product, const QString &region)
    {
        return {product, QStringLiteral("latest"), QStringLiteral("windows"), QStringLiteral("x64"),
                QStringLiteral("en"), region};
    }
};

// The service's description of one installer.
struct InstallerInfo
{
    QString downloadUrl;
    QString fileName;
    qint64 size = 0;
    QString md5;
    QString version;
};

// Asks the installer-information service about one product and downloads,
// verifies and reports the installer it describes; beside that, announces
// the versions on offer (version queries, each one on its own). Lives and
// works on one thread.
//
// Every startDownload ends with exactly one finished(result): the installer
// arrived, failed (at the service or in the transfer), or was cancelled, in
// whatever phase (the lookup, the transfer, its check, the wait for a
// retry, or replaced by a new start). A failed attempt that will be retried
// is not an end: it is reported by downloadRetrying alone. The other signals
// of an ending (apiError, downloadError, verificationFinished,
// downloadFinished, ...) come from the same place, just before finished.
class DownloadManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadManager)

public:
    explicit DownloadManager(QObject *parent = nullptr);
    ~DownloadManager() override;

    // Sent at once, whatever else is under way; answered through
    // apiError/apiRequestFinished and versionInfoReceived.
    void queueVersionQuery(const InstallerRequest &request);
    // The same as a version query; it never starts a download.
    void requestInstallerInfo(const InstallerRequest &request);

    void startDownload(const InstallerRequest &request, const QString &targetDirectory);
    void cancelDownload();
    void shutdown();

    // 32 lower-case hex digits, or empty when the file cannot be read.
    static QString computeFileMd5(const QString &filePath);

    // A transfer is under way (not its check, not the wait for a retry).
    bool isDownloading() const;
    // A download runs, in any phase, and has not said finished yet.
    bool isRunning() const;
    // The service's answer for the current or last download.
    const InstallerInfo &installerInfo() const { return m_currentInfo; }
    int percentage() const { return m_percentage; }
    qint64 currentSpeed() const { return m_currentSpeed; }
    qint64 remainingSeconds() const;

signals:
    void downloadProgress(int percentage, qlonglong bytesReceived, qlonglong bytesTotal);
    void downloadSpeedChanged(qlonglong bytesPerSecond);
    void downloadStarted(const QString &fileName, qlonglong totalSize);
    void downloadFinished(const QString &filePath, bool success);
    void downloadError(const QString &errorMessage);
    void apiRequestStarted();
    void apiRequestFinished(bool success);
    void apiError(const QString &errorMessage);
    void versionInfoReceived(const QString &productName, const QString &version, qlonglong fileSize);
    void verificationStarted();
    void verificationFinished(bool success);
    // An attempt failed and another follows after the retry delay: attempt
    // is the number of the one to come (the first retry is attempt 2).
    // Not an end: finished follows later.
    void downloadRetrying(int attempt, const QString &reason);
    // The run's verdict, once per startDownload, always last.
    void finished(const DownloadResult &result);

private slots:
    void onApiRequestFinished();
    void onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void onDownloadFinished();
    void updateDownloadSpeed();

private:
    // The phases of one download. Idle between runs; every entry point and
    // every report of a lookup, attempt, check or timer checks the phase it
    // belongs to, and every run leaves its phase through end().
    enum class RunState { Idle, LookingUp, CheckingPresent, Transferring, Verifying, WaitingToRetry, ShutDown };
    // The owner's signals an ending carries before finished, in this order.
    enum Report {
        ReportNothing = 0,
        ReportLookupFailure = 1, // apiError, apiRequestFinished(false)
        ReportVerification = 2,  // verificationFinished
        ReportError = 4,         // downloadError
        ReportFileFinished = 8,  // downloadFinished
    };

    void onVersionAnswered(const VersionAnswer &answer);
    void sendLookup();
    void startTransfer();
    void beginAttempt();
    void onTransferAnswered(qint64 writeFrom, const QByteArray &etag, const QByteArray &lastModified);
    void onVerified(const QString &md5, bool resumed);
    void onFailed(const TransferResult &result);
    void onRetryDue();
    // Where every run ends: leaves the phase, drops what is in flight, and
    // reports the result (the product filled in).
    void end(DownloadResult result, int reports);
    void report(const DownloadResult &result, int reports, const QString &filePath);
    void dropLookup();
    void dropAttempt();
    void resetProgress();

    QNetworkAccessManager *m_networkManager = nullptr;
    // The download's lookup in flight, then the transfer attempt: one at a
    // time; one that is replaced or given up is deleted and reports nothing.
    InstallerLookup *m_lookup = nullptr;
    TransferAttempt *m_transfer = nullptr;
    InstallerRequest m_currentRequest;
    InstallerInfo m_currentInfo;
    QString m_targetDirectory;
    RunState m_state = RunState::Idle;
    VersionQueries *m_versionQueries = nullptr;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;
    int m_percentage = 0;
    QTimer *m_speedTimer = nullptr;
    qint64 m_lastBytesReceived = 0;
    qint64 m_currentSpeed = 0;
    QList<qint64> m_speedSamples;
    int m_retryCount = 0;
    int m_transferTimeout = 30000;

    std::unique_ptr<PartialDownload> m_partial;
    bool m_refetchedAfterMismatch = false;
    QTimer *m_retryTimer = nullptr;
};
