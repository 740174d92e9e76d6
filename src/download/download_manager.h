#pragma once

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QVector>

#include <memory>

class QNetworkAccessManager;
class QTimer;
class TransferFile;

namespace DiskWork {
class Ticket;
}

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

// Asks the installer-information service about one product at a time and
// either announces the answer (version queries) or downloads, verifies and
// reports the installer it describes. Lives and works on one thread.
class DownloadManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadManager)

public:
    explicit DownloadManager(QObject *parent = nullptr);
    ~DownloadManager() override;

    void queueVersionQuery(const InstallerRequest &request);
    void requestInstallerInfo(const InstallerRequest &request);

    void startDownload(const InstallerRequest &request, const QString &targetDirectory);
    void cancelDownload();
    void shutdown();

    // 32 lower-case hex digits, or empty when the file cannot be read.
    static QString computeFileMd5(const QString &filePath);

    bool isDownloading() const { return m_isDownloading; }
    // True while a failed attempt waits for its retry, from the moment that
    // attempt reports its failed finish: such a report is not the verdict.
    bool isRetryPending() const { return m_retryPending; }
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

private slots:
    void onApiRequestFinished();
    void onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void onDownloadFinished();
    void onDownloadError(QNetworkReply::NetworkError error);
    void updateDownloadSpeed();

private:
    void processNextQueuedRequest();
    void sendInfoRequest(const InstallerRequest &request, bool versionQuery);
    void startTransfer(const InstallerInfo &info, const QString &targetDirectory);
    void beginAttempt();
    void sendFileRequest();
    void onTransferHeaders();
    void restartFromFirstByte(const char *why);
    void pumpReply(bool rest = false);
    void onPieceWritten(int attempt, QByteArray piece, const QString &error);
    void finishFileWhenWritten();
    void onFileFinished(int attempt, const QString &md5, const QString &error);
    void handleTransferError();
    void reportTransferError(const QString &reason);
    void finishTransfer();
    void stopReply(QNetworkReply *reply, bool report);
    bool endedEarly(QNetworkReply *reply) const;
    void saveResumeRecord(QNetworkReply *reply);
    void abandonFile();
    void discardPartial();
    void scheduleRetry();
    void dropPendingWork();
    void resetProgress();
    QNetworkAccessManager *transferManager();
    void dropTransferConnections();

    QNetworkAccessManager *m_networkManager = nullptr;
    // The installers come through a manager of their own (see
    // transferManager()), made with the first transfer.
    QNetworkAccessManager *m_transferManager = nullptr;
    QNetworkReply *m_currentReply = nullptr;
    InstallerRequest m_currentRequest;
    InstallerInfo m_currentInfo;
    QString m_targetDirectory;
    bool m_isDownloading = false;
    bool m_isVersionQuery = false;
    bool m_isCancelled = false;
    QQueue<InstallerRequest> m_versionQueryQueue;
    qint64 m_bytesReceived = 0;
    qint64 m_bytesTotal = 0;
    int m_percentage = 0;
    QTimer *m_speedTimer = nullptr;
    qint64 m_lastBytesReceived = 0;
    qint64 m_currentSpeed = 0;
    QList<qint64> m_speedSamples;
    int m_retryCount = 0;
    int m_transferTimeout = 30000;

    // The file of the running download: its own name in the target folder,
    // and the partial file beside it that holds the bytes until they verify.
    QString m_filePath;
    QString m_partPath;
    // One transfer attempt. m_attempt tells results of an earlier attempt
    // apart, which may still arrive from the disk thread.
    std::shared_ptr<TransferFile> m_file;
    int m_attempt = 0;
    qint64 m_resumeFrom = 0;  // bytes already in the partial file when asked
    qint64 m_writeFrom = -1;  // where this answer's body goes; -1 while unknown
    qint64 m_handedOff = 0;   // bytes of this answer passed on to the file
    int m_piecesInFlight = 0;
    QVector<QByteArray> m_spareBuffers;
    QString m_writeError;
    QByteArray m_etag;
    QByteArray m_lastModified;
    bool m_fileHoldsResumedBytes = false;
    bool m_refetchedAfterMismatch = false;
    bool m_retryPending = false;
    bool m_awaitingFile = false; // the answer is complete, pieces are still being written

    // Work that outlives the reply: a pending retry and a reuse check. Kept
    // so that cancelling or a new start can drop them.
    QTimer *m_retryTimer = nullptr;
    std::shared_ptr<DiskWork::Ticket> m_reuseCheck;
};
