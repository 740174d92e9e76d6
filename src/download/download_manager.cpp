#include "download_manager.h"

#include "build_settings.h"
#include "file_digest.h"
#include "installer_api.h"
#include "network_proxy.h"
#include "network_trust.h"
#include "transfer_math.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

constexpr int kTransferTimeoutMs = 30000;
constexpr int kRetryDelayMs = 2000;
constexpr int kMaxRetries = 3;
constexpr int kSpeedIntervalMs = 1000;
constexpr int kQueueGapMs = 100;

// Without a bound the reply keeps whatever the network delivers faster than
// the disk takes it, up to the whole file.
constexpr qint64 kReplyBufferBytes = 512 * 1024;

const char kUserAgent[] = "ZorvDeployTool/1.0";

// Properties that tie a reply to what it was sent for.
const char kLookupProperty[] = "zorvLookup";
const char kVersionQueryProperty[] = "zorvVersionQuery";
const char kProductProperty[] = "zorvProduct";
const char kTooLargeProperty[] = "zorvTooLarge";
const char kFailureProperty[] = "zorvFailure";

// A write that fills the disk is cut short without an error; only the next
// one fails and says why, so the rest is written until it does.
bool writeWhole(QFile *file, const QByteArray &data)
{
    const char *next = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const qint64 written = file->write(next, left);
        if (written <= 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

int retryDelayMs()
{
    return BuildSettings::intValue("ZORV_TEST_RETRY_DELAY_MS", kRetryDelayMs);
}

} // namespace

DownloadManager::DownloadManager(QObject *parent)
    : QObject(parent), m_networkManager(new QNetworkAccessManager(this)), m_speedTimer(new QTimer(this)),
      m_transferTimeout(BuildSettings::intValue("ZORV_TEST_TRANSFER_TIMEOUT_MS", kTransferTimeoutMs))
{
    m_networkManager->setTransferTimeout(m_transferTimeout);
    NetworkProxy::apply(m_networkManager);
    // Follow redirects like a browser would, but never from https to http.
    m_networkManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_speedTimer->setInterval(kSpeedIntervalMs);
    connect(m_speedTimer, &QTimer::timeout, this, &DownloadManager::updateDownloadSpeed);
}

DownloadManager::~DownloadManager()
{
    // The owner's slots may already be gone when its children are destroyed,
    // so the clean-up below reports nothing.
    blockSignals(true);
    cancelDownload();
}

void DownloadManager::queueVersionQuery(const InstallerRequest &request)
{
    m_versionQueryQueue.enqueue(request);
    if (!m_currentReply)
        processNextQueuedRequest();
}

void DownloadManager::processNextQueuedRequest()
{
    if (m_versionQueryQueue.isEmpty() || m_currentReply)
        return;
    m_currentRequest = m_versionQueryQueue.dequeue();
    m_isVersionQuery = true;
    sendInfoRequest(m_currentRequest, true);
}

void DownloadManager::requestInstallerInfo(const InstallerRequest &request)
{
    sendInfoRequest(request, m_isVersionQuery);
}

void DownloadManager::sendInfoRequest(const InstallerRequest &request, bool versionQuery)
{
    if (!m_networkManager)
        return;

    emit apiRequestStarted();

    const QString address = InstallerApi::endpointAddress(request);
    QNetworkRequest netRequest(QUrl(address, QUrl::TolerantMode));
    netRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    netRequest.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
    NetworkTrust::apply(netRequest);

    QNetworkReply *reply = nullptr;
    if (InstallerApi::sendsJsonBody(request.product)) {
        const QByteArray body = InstallerApi::requestBody(request.product);
        qDebug() << "Making POST request to:" << address;
        qDebug() << "POST body:" << QString::fromUtf8(body);
        reply = m_networkManager->post(netRequest, body);
    } else {
        qDebug() << "Making GET request to:" << address;
        reply = m_networkManager->post(netRequest, QByteArray());
    }
    reply->setProperty(kLookupProperty, true);
    reply->setProperty(kVersionQueryProperty, versionQuery);
    reply->setProperty(kProductProperty, request.product);

    m_currentReply = reply;
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::onApiRequestFinished);
    // Progress reports are throttled by the network layer, so the size is
    // watched as data arrives; the bounded buffer caps what can pile up in
    // between.
    reply->setReadBufferSize(InstallerApi::kMaxAnswerBytes + 64 * 1024);
    connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (reply->bytesAvailable() > InstallerApi::kMaxAnswerBytes ||
            (known && announced > InstallerApi::kMaxAnswerBytes)) {
            reply->setProperty(kTooLargeProperty, true);
            reply->abort();
        }
    });

    qDebug() << "Product:" << request.product << "Region:" << request.region;
}

void DownloadManager::onApiRequestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    reply->deleteLater();

    // A lookup replaced by a later one is dropped: only the newest request
    // may start a transfer. Version answers are only announced, so they
    // still count.
    const bool versionQuery = reply->property(kVersionQueryProperty).toBool();
    if (reply == m_currentReply)
        m_currentReply = nullptr;
    else if (!versionQuery)
        return;

    if (reply->property(kTooLargeProperty).toBool()) {
        emit apiError(
            QStringLiteral("API request failed: %1")
                .arg(QStringLiteral("answer larger than %1 bytes").arg(InstallerApi::kMaxAnswerBytes)));
        emit apiRequestFinished(false);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        emit apiError(QStringLiteral("API request failed: %1").arg(NetworkProxy::failureText(reply)));
        emit apiRequestFinished(false);
        return;
    }

    InstallerInfo info;
    if (!InstallerApi::parseAnswer(reply->readAll(), info)) {
        emit apiError(QStringLiteral("Failed to parse API response"));
        emit apiRequestFinished(false);
        return;
    }

    emit apiRequestFinished(true);

    if (versionQuery) {
        emit versionInfoReceived(reply->property(kProductProperty).toString(), info.version, info.size);
        m_isVersionQuery = false;
        QTimer::singleShot(kQueueGapMs, Qt::PreciseTimer, this, &DownloadManager::processNextQueuedRequest);
    } else {
        m_currentInfo = info;
        startTransfer(m_currentInfo, m_targetDirectory);
    }
}

void DownloadManager::startDownload(const InstallerRequest &request, const QString &targetDirectory)
{
    if (m_isDownloading) {
        emit downloadError(QStringLiteral("Download already in progress"));
        return;
    }

    m_currentRequest = request;
    m_targetDirectory = targetDirectory;
    m_retryCount = 0;
    m_isCancelled = false;
    dropPendingWork();

    if (!QDir(targetDirectory).exists() && !QDir().mkpath(targetDirectory)) {
        emit downloadError(QStringLiteral("Failed to create target directory: ") + targetDirectory);
        return;
    }

    sendInfoRequest(request, false);
}

void DownloadManager::startTransfer(const InstallerInfo &info, const QString &targetDirectory)
{
    if (!m_networkManager)
        return;

    const QString filePath = QDir(targetDirectory).filePath(info.fileName);

    // A link under the installer's name is neither reused nor written
    // through: whatever stands there is removed and the file is created
    // afresh, failing rather than following a link put there meanwhile.
    const QFileInfo present(filePath);
    if (!present.isSymLink() && present.isFile() && present.size() == info.size
        && computeFileMd5(filePath) == info.md5) {
        emit downloadFinished(filePath, true);
        return;
    }
    if (present.exists() || present.isSymLink())
        QFile::remove(filePath);

    if (m_outputFile)
        m_outputFile->deleteLater();
    m_outputFile = new QFile(filePath, this);
    // Unbuffered: pieces of the reply go to the file in one write each.
    if (!m_outputFile->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        emit downloadError(QStringLiteral("Failed to create download file: ") + filePath);
        return;
    }

    QNetworkRequest request(QUrl(info.downloadUrl, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
    NetworkTrust::apply(request);
    QNetworkReply *reply = m_networkManager->get(request);
    reply->setReadBufferSize(kReplyBufferBytes);
    m_currentReply = reply;

    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::onDownloadProgress);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::onDownloadFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadManager::onDownloadError);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_currentReply)
            writeAvailableData();
    });

    m_isDownloading = true;
    m_bytesReceived = 0;
    m_bytesTotal = info.size;
    m_lastBytesReceived = 0;
    m_speedSamples.clear();
    m_speedTimer->start();

    emit downloadStarted(info.fileName, info.size);
    qDebug() << "Started downloading:" << info.downloadUrl << "to" << filePath;
}

void DownloadManager::writeAvailableData()
{
    QNetworkReply *reply = m_currentReply;
    if (!m_outputFile || !reply)
        return;

    // Each piece the network layer handed over is written as it is, without
    // another copy.
    while (reply->bytesAvailable() > 0) {
        const QByteArray data = reply->readAll();
        if (data.isEmpty())
            return;
        // More than the service announced is not its installer; without this
        // bound an endless answer would fill the disk.
        const qint64 announced = m_currentInfo.size;
        if (announced > 0 && m_outputFile->pos() + data.size() > announced) {
            reply->setProperty(kFailureProperty,
                               QStringLiteral("More data than the announced %1 bytes").arg(announced));
            reply->abort();
            return;
        }
        if (!writeWhole(m_outputFile, data)) {
            // Going on would only fill the rest of the disk for a file that
            // cannot verify; the abort reports it as a transfer error.
            reply->setProperty(kFailureProperty, m_outputFile->errorString());
            reply->abort();
            return;
        }
    }
}

void DownloadManager::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (sender() && sender() != m_currentReply)
        return;
    m_bytesReceived = bytesReceived;
    m_bytesTotal = bytesTotal;
    m_percentage = TransferMath::percentage(bytesReceived, bytesTotal, m_percentage);
    emit downloadProgress(m_percentage, bytesReceived, bytesTotal);
}

void DownloadManager::updateDownloadSpeed()
{
    const qint64 sample = m_bytesReceived - m_lastBytesReceived;
    m_lastBytesReceived = m_bytesReceived;
    m_currentSpeed = TransferMath::addSpeedSample(m_speedSamples, sample);
    emit downloadSpeedChanged(m_currentSpeed);
}

qint64 DownloadManager::remainingSeconds() const
{
    return TransferMath::remainingSeconds(m_bytesReceived, m_bytesTotal, m_currentSpeed);
}

void DownloadManager::onDownloadError(QNetworkReply::NetworkError error)
{
    Q_UNUSED(error)
    if (sender() != m_currentReply)
        return;
    handleTransferError();
}

void DownloadManager::handleTransferError()
{
    if (m_isCancelled) {
        qDebug() << "Download was cancelled by user";
        emit downloadError(QStringLiteral("Download cancelled"));
        return;
    }

    QString reason = QStringLiteral("Unknown error");
    if (m_currentReply) {
        const QString failure = m_currentReply->property(kFailureProperty).toString();
        reason = failure.isEmpty() ? NetworkProxy::failureText(m_currentReply) : failure;
    }
    const QString message = QStringLiteral("Download error: %1").arg(reason);
    qDebug() << "Download error:" << reason;

    if (m_retryCount >= kMaxRetries) {
        emit downloadError(message);
        return;
    }

    ++m_retryCount;
    qDebug() << "Retrying download, attempt:" << m_retryCount;
    // The failed attempt is reported at once, before the retry is planned,
    // as aborting the reply would do; the reply has failed already, and
    // aborting it again only earns a warning from the network layer. The
    // owner may cancel from the report.
    if (QNetworkReply *reply = m_currentReply) {
        finishTransfer();
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    }
    if (m_outputFile) {
        m_outputFile->close();
        m_outputFile->deleteLater();
        m_outputFile = nullptr;
    }
    if (!m_isCancelled)
        scheduleRetry();
}

void DownloadManager::scheduleRetry()
{
    dropPendingWork();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    m_retryTimer = timer;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        if (m_retryTimer != timer)
            return;
        m_retryTimer = nullptr;
        if (!m_isCancelled)
            startTransfer(m_currentInfo, m_targetDirectory);
    });
    timer->start(retryDelayMs());
}

void DownloadManager::onDownloadFinished()
{
    if (sender() != m_currentReply)
        return;
    finishTransfer();
}

void DownloadManager::finishTransfer()
{
    QNetworkReply *reply = m_currentReply;
    if (!reply)
        return;

    const bool replyFailed = reply->error() != QNetworkReply::NoError;
    if (!replyFailed && m_outputFile)
        writeAvailableData();

    // With a bounded read buffer the network layer can end a reply whose
    // connection dropped early as if it were complete. Such a reply is a
    // transfer error like any other.
    if (!replyFailed && reply->property(kFailureProperty).isNull() && endedEarly(reply)) {
        reply->setProperty(kFailureProperty,
                           QStringLiteral("Connection closed before the whole file arrived"));
        handleTransferError();
        // Without a retry left, the failed finish follows the error.
        finishTransfer();
        return;
    }

    m_currentReply = nullptr;
    m_speedTimer->stop();
    m_isDownloading = false;

    const bool failed = replyFailed || !reply->property(kFailureProperty).isNull();
    const bool hadFile = m_outputFile != nullptr;
    QString filePath;
    if (m_outputFile) {
        filePath = m_outputFile->fileName();
        m_outputFile->close();
        m_outputFile->deleteLater();
        m_outputFile = nullptr;
    }
    reply->deleteLater();

    if (failed || !hadFile) {
        emit downloadFinished(filePath, false);
        return;
    }

    startVerification(filePath, m_currentInfo.md5);
}

bool DownloadManager::endedEarly(QNetworkReply *reply) const
{
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && m_outputFile && m_outputFile->size() < announced;
}

void DownloadManager::startVerification(const QString &filePath, const QString &expectedMd5)
{
    auto verdict = std::make_shared<std::atomic_bool>(false);
    QThread *worker = QThread::create(
        [filePath, expectedMd5, verdict] { verdict->store(FileDigest::matchesMd5(filePath, expectedMd5)); });
    // Connected before the self-deletion so the result is read while the
    // thread object still exists. A downloader destroyed or restarted in the
    // meantime never sees the result.
    connect(worker, &QThread::finished, this, [this, worker, filePath, verdict] {
        if (m_verifier.data() != worker)
            return;
        m_verifier = nullptr;
        const bool ok = verdict->load();
        emit verificationFinished(ok);
        emit downloadFinished(filePath, ok);
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    dropPendingWork();
    m_verifier = worker;
    emit verificationStarted();
    if (m_verifier.data() == worker)
        worker->start();
    else
        delete worker;
}

QString DownloadManager::computeFileMd5(const QString &filePath)
{
    return FileDigest::md5Hex(filePath);
}

void DownloadManager::dropPendingWork()
{
    if (m_retryTimer) {
        m_retryTimer->stop();
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
    }
    if (m_verifier) {
        m_verifier->requestInterruption();
        m_verifier = nullptr;
    }
}

void DownloadManager::stopReply(QNetworkReply *reply, bool report)
{
    if (reply->error() == QNetworkReply::NoError) {
        reply->abort();
        return;
    }
    // It has failed already and only has to finish, which is all an abort
    // would do now, short of a warning from the network layer.
    if (report && reply == m_currentReply)
        finishTransfer();
}

void DownloadManager::resetProgress()
{
    m_speedTimer->stop();
    m_isDownloading = false;
    m_bytesReceived = 0;
    m_bytesTotal = 0;
    m_percentage = 0;
    m_currentSpeed = 0;
    m_speedSamples.clear();
}

void DownloadManager::cancelDownload()
{
    m_isCancelled = true;
    dropPendingWork();

    if (QNetworkReply *reply = m_currentReply) {
        // A lookup that the owner gave up on reports nothing.
        const bool lookup = reply->property(kLookupProperty).toBool();
        if (lookup)
            disconnect(reply, nullptr, this, nullptr);
        stopReply(reply, !lookup);
        reply->deleteLater();
        if (m_currentReply == reply)
            m_currentReply = nullptr;
    }

    if (m_outputFile) {
        m_outputFile->close();
        if (QFile::exists(m_outputFile->fileName()))
            QFile::remove(m_outputFile->fileName());
        m_outputFile->deleteLater();
        m_outputFile = nullptr;
    }

    resetProgress();
}

void DownloadManager::shutdown()
{
    if (m_isDownloading)
        cancelDownload();

    if (disconnect(this, nullptr, nullptr, nullptr))
        qDebug() << "DownloadManager signals disconnected successfully";
    else
        qDebug() << "DownloadManager signal disconnection failed or no signals to disconnect";

    m_speedTimer->stop();
    dropPendingWork();
    if (m_networkManager) {
        m_networkManager->deleteLater();
        m_networkManager = nullptr;
    }

    if (QNetworkReply *reply = m_currentReply) {
        m_currentReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        stopReply(reply, false);
        reply->deleteLater();
    }
    if (m_outputFile) {
        m_outputFile->close();
        m_outputFile->deleteLater();
        m_outputFile = nullptr;
    }

    m_isDownloading = false;
    m_isVersionQuery = false;
    m_isCancelled = true;
    m_versionQueryQueue.clear();
    m_retryCount = 0;

    qDebug() << "DownloadManager cleaned up";
}
