#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;
class TransferFile;

// How one transfer attempt ended.
struct TransferResult
{
    enum class Outcome { Complete, Failed, Aborted };
    Outcome outcome = Outcome::Aborted;
    QString error; // why it failed, as the user reads it
    QNetworkReply::NetworkError networkError = QNetworkReply::NoError;
    bool retry = true;       // a failure that another attempt may mend
    bool fileFailed = false; // the file could not be written or read back
    bool rejected = false;   // the answer was not the installer: its bytes are not kept
    QString md5;             // of the file, when complete
    bool resumed = false;    // the file holds bytes from before this attempt's answer
};

// One attempt to bring an installer's bytes into its partial file: one GET
// (two when a resume is refused and the attempt starts over from the first
// byte), on a network manager of its own, so that a retry never meets the
// connections of an attempt before it. It judges the answer (206, 416, 200),
// feeds the file, holds the body to the announced size, and ends with the
// file's digest. Whatever happens (complete, cut, too much, a write error,
// an abort before or during the answer) it finishes exactly once.
class TransferAttempt final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TransferAttempt)

public:
    // Requesting: sent, no answer taken yet. Receiving: the body goes into
    // the file. Completing: the answer is complete, its last pieces are on
    // their way to the disk. Verifying: the digest catches up with the file.
    enum class State { Idle, Requesting, Receiving, Completing, Verifying, Finished };

    // Without an announced size nothing says where an installer ends: the
    // body stops at whichever comes first, this size or the free space of
    // the disk falling below kDiskMargin.
    static constexpr qint64 kLargestInstaller = qint64(16) * 1024 * 1024 * 1024;
    static constexpr qint64 kDiskMargin = qint64(1) * 1024 * 1024 * 1024;

    struct Settings
    {
        QUrl url;
        QString fileName; // the installer's, for the log
        qint64 announcedSize = 0; // 0 when the service announced none
        int transferTimeoutMs = 30000;
        // Bytes of this installer already in the file, and the validators
        // of the answer they came with, for Range and If-Range.
        qint64 kept = 0;
        QByteArray etag;
        QByteArray lastModified;
        qint64 largestInstaller = kLargestInstaller;
        qint64 diskMargin = kDiskMargin;
        // Bytes free on the file's disk, -1 when unknown; by default asked
        // of the system.
        std::function<qint64()> freeSpace;
    };


    // file: the partial file, open for reading and writing; it holds
    // settings.kept bytes of this installer.
    TransferAttempt(Settings settings, std::unique_ptr<QFile> file, QObject *parent = nullptr);
    ~TransferAttempt() override;

    void start();
    // Ends the attempt at once with Aborted, unless it has finished.
    void abort();

    State state() const { return m_state; }
    const TransferResult &result() const { return m_result; }

signals:
    // The body goes into the file from byte writeFrom; the validators came
    // with it. Emitted before its first byte is written.
    void answered(qint64 writeFrom, const QByteArray &etag, const QByteArray &lastModified);
    // Counted from the file's first byte; bytesTotal -1 while unknown.
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    void verifying();
    void finished(const TransferResult &result);

private:
    void sendRequest();
    void onHeaders();
    void restartFromFirstByte(const char *why);
    void onReadyRead();
    void onReplyProgress(qint64 received, qint64 total);
    void onReplyFinished();
    bool pump(bool rest = false);
    bool withinBound(qint64 n);
    void onPieceWritten(QByteArray piece, const QString &error);
    void verifyWhenWritten();
    void onFileFinished(const QString &md5, const QString &error);
    void fail(const QString &error, QNetworkReply::NetworkError code, bool retry = true);
    void end();
    void dropReply();

    Settings m_settings;
    State m_state = State::Idle;
    TransferResult m_result;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<QFile> m_openFile; // until start() hands it on
    std::unique_ptr<TransferFile> m_file;
    qint64 m_resumeFrom = 0; // asked for with Range; 0 after a restart
    qint64 m_writeFrom = 0;  // where this answer's body goes
    qint64 m_handedOff = 0;  // bytes of this answer passed on to the file
    qint64 m_nextSpaceCheck = 0;
    int m_piecesInFlight = 0;
    QVector<QByteArray> m_spareBuffers;
};
