#include "download_manager.h"

#include "build_settings.h"
#include "disk_work.h"
#include "file_digest.h"
#include "installer_api.h"
#include "network_access.h"
#include "network_proxy.h"
#include "network_trust.h"
#include "transfer_math.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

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
const char kReportedProperty[] = "zorvReported";

// Pieces of the answer are copied out of the reply into one of these and
// handed to the disk thread; the same buffers go round for the whole
// transfer, so memory stays bounded whatever the speed of the network.
constexpr int kPieceBytes = 512 * 1024;
constexpr int kBuffersPerTransfer = 2;

// Browsers stop at about 20; an installer address needs far fewer.
constexpr int kMaxRedirects = 10;

const char kPartSuffix[] = ".part";
const char kRecordSuffix[] = ".part.json";
constexpr qint64 kMaxRecordBytes = 64 * 1024;

// Each product gets a folder of its own in the download folder, so that two
// products whose addresses end in the same name never share a file, while
// the installer keeps the name it was published under.
QString productFolderName(const QString &product)
{
    QString name;
    for (const QChar c : product)
        name += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') ? c : QLatin1Char('_');
    return name.isEmpty() ? QStringLiteral("installer") : name;
}

// "bytes first-last/total"
bool parseContentRange(const QByteArray &value, qint64 &first, qint64 &last, qint64 &total)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return false;
    const int dash = v.indexOf('-');
    const int slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    first = v.mid(6, dash - 6).trimmed().toLongLong(&ok1);
    last = v.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&ok2);
    total = v.mid(slash + 1).trimmed().toLongLong(&ok3);
    return ok1 && ok2 && ok3;
}

// The reason of a failed reply as the user should read it.
QString replyErrorText(QNetworkReply *reply)
{
    if (reply->error() == QNetworkReply::TooManyRedirectsError)
        return QStringLiteral("Too many redirects (more than %1)").arg(kMaxRedirects);
    return NetworkProxy::failureText(reply);
}

struct ResumeRecord
{
    qint64 size = -1;
    QString md5;
    QByteArray etag;
    QByteArray lastModified;
};

bool readResumeRecord(const QString &path, ResumeRecord &record)
{
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(file.read(kMaxRecordBytes)).object();
    if (o.isEmpty())
        return false;
    record.size = qint64(o.value(QStringLiteral("size")).toDouble(-1));
    record.md5 = o.value(QStringLiteral("md5")).toString();
    record.etag = o.value(QStringLiteral("etag")).toString().toLatin1();
    record.lastModified = o.value(QStringLiteral("lastModified")).toString().toLatin1();
    return true;
}

// Follow redirects like a browser would, but never from https to http.
void configure(QNetworkAccessManager *manager, int transferTimeoutMs)
{
    manager->setTransferTimeout(transferTimeoutMs);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

int retryDelayMs()
{
    return BuildSettings::intValue("ZORV_TEST_RETRY_DELAY_MS", kRetryDelayMs);
}

} // namespace

DownloadManager::DownloadManager(QObject *parent)
    : QObject(parent), m_networkManager(NetworkAccess::createManager(this)), m_speedTimer(new QTimer(this)),
      m_transferTimeout(BuildSettings::intValue("ZORV_TEST_TRANSFER_TIMEOUT_MS", kTransferTimeoutMs))
{
    configure(m_networkManager, m_transferTimeout);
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
    netRequest.setMaximumRedirectsAllowed(kMaxRedirects);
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
    NetworkAccess::boundReadBuffer(reply, InstallerApi::kMaxAnswerBytes + 64 * 1024);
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
        emit apiError(QStringLiteral("API request failed: %1").arg(replyErrorText(reply)));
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
    m_refetchedAfterMismatch = false;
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

    const QString folder = QDir(targetDirectory).filePath(productFolderName(m_currentRequest.product));
    m_filePath = QDir(folder).filePath(info.fileName);
    m_partPath = m_filePath + QLatin1String(kPartSuffix);
    const QFileInfo folderInfo(folder);
    if (folderInfo.isSymLink() || (folderInfo.exists() && !folderInfo.isDir()))
        QFile::remove(folder);
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder)) {
        emit downloadError(QStringLiteral("Failed to create download file: ") + m_filePath);
        return;
    }

    // A link under the installer's name is neither reused nor written
    // through: whatever stands there is removed and the file is created
    // afresh. Without an announced digest nothing proves the file is the
    // installer, so it is downloaded again.
    const QFileInfo present(m_filePath);
    if (!present.isSymLink() && present.isFile() && present.size() == info.size && !info.md5.isEmpty()) {
        // Hashed on the disk thread; a large installer would hold the window.
        auto ticket = std::make_shared<DiskWork::Ticket>(this);
        m_reuseCheck = ticket;
        const QString path = m_filePath;
        const QString expected = info.md5;
        DiskWork::post([ticket, path, expected, this] {
            const QString actual = FileDigest::md5Hex(path);
            ticket->deliver([this, ticket, path, expected, actual] {
                if (m_reuseCheck != ticket || path != m_filePath)
                    return;
                m_reuseCheck.reset();
                // Exact comparison: a digest announced in upper case is
                // never taken as proof of a file already present.
                if (!actual.isEmpty() && actual == expected) {
                    emit downloadFinished(path, true);
                    return;
                }
                QFile::remove(path);
                beginAttempt();
            });
        });
        return;
    }
    if (present.exists() || present.isSymLink())
        QFile::remove(m_filePath);
    beginAttempt();
}

void DownloadManager::beginAttempt()
{
    if (!m_networkManager)
        return;
    abandonFile();
    ++m_attempt;

    const QString recordPath = m_filePath + QLatin1String(kRecordSuffix);
    if (QFileInfo::exists(m_filePath) || QFileInfo(m_filePath).isSymLink()) {
        emit downloadError(QStringLiteral("Failed to create download file: ") + m_filePath);
        return;
    }

    // Bytes of an earlier attempt or run are kept only when their record
    // says they belong to this very installer; the size of a file alone
    // proves nothing.
    qint64 offset = 0;
    ResumeRecord record;
    const QFileInfo part(m_partPath);
    if (!part.isSymLink() && part.isFile() && readResumeRecord(recordPath, record) &&
        !m_currentInfo.md5.isEmpty() && record.md5 == m_currentInfo.md5 && record.size == m_currentInfo.size &&
        part.size() > 0 && part.size() < m_currentInfo.size) {
        offset = part.size();
        m_etag = record.etag;
        m_lastModified = record.lastModified;
    } else {
        discardPartial();
        m_etag.clear();
        m_lastModified.clear();
    }

    auto file = std::make_unique<QFile>(m_partPath);
    // Unbuffered: pieces of the reply go to the file in one write each.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered |
                                     (offset > 0 ? QIODevice::ExistingOnly : QIODevice::NewOnly);
    if (!file->open(mode)) {
        emit downloadError(QStringLiteral("Failed to create download file: ") + m_partPath);
        return;
    }
    m_file = std::make_shared<TransferFile>(std::move(file), this);
    m_resumeFrom = offset;
    m_fileHoldsResumedBytes = offset > 0;

    sendFileRequest();

    m_isDownloading = true;
    m_bytesTotal = m_currentInfo.size;
    m_speedSamples.clear();
    m_speedTimer->start();

    emit downloadStarted(m_currentInfo.fileName, m_currentInfo.size);
    qDebug() << "Started downloading:" << m_currentInfo.downloadUrl << "to" << m_filePath;
}

QNetworkAccessManager *DownloadManager::transferManager()
{
    // A request sent on the manager whose lookup has only just finished
    // can lose the bound of its read buffer (see sendFileRequest): Qt's
    // network thread then buffers whatever the connection brings, up to the
    // whole installer, whenever the pieces are not taken as fast as they
    // come, which a loaded machine or a slow disk brings about. On a manager
    // of their own the transfers keep their bound.
    if (!m_transferManager) {
        m_transferManager = NetworkAccess::createManager(this);
        configure(m_transferManager, m_transferTimeout);
    }
    return m_transferManager;
}

void DownloadManager::sendFileRequest()
{
    QNetworkRequest request(QUrl(m_currentInfo.downloadUrl, QUrl::TolerantMode));
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
    if (m_resumeFrom > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_resumeFrom) + '-');
        // Offsets count the bytes as stored, so the rest must come unencoded.
        request.setRawHeader("Accept-Encoding", "identity");
        // A weak tag may not be used for a range; the date then serves.
        if (!m_etag.isEmpty() && !m_etag.startsWith("W/"))
            request.setRawHeader("If-Range", m_etag);
        else if (!m_lastModified.isEmpty())
            request.setRawHeader("If-Range", m_lastModified);
    }
    NetworkTrust::apply(request);
    QNetworkReply *reply = transferManager()->get(request);
    NetworkAccess::boundReadBuffer(reply, kReplyBufferBytes);
    m_currentReply = reply;
    m_writeFrom = -1;
    m_handedOff = 0;
    m_piecesInFlight = 0;
    m_writeError.clear();
    m_bytesReceived = m_resumeFrom;
    m_lastBytesReceived = m_resumeFrom;

    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == m_currentReply)
            onTransferHeaders();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &DownloadManager::onDownloadProgress);
    connect(reply, &QNetworkReply::finished, this, &DownloadManager::onDownloadFinished);
    connect(reply, &QNetworkReply::errorOccurred, this, &DownloadManager::onDownloadError);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply != m_currentReply)
            return;
        if (m_writeFrom < 0)
            onTransferHeaders();
        pumpReply();
    });
}

void DownloadManager::onTransferHeaders()
{
    QNetworkReply *reply = m_currentReply;
    if (m_writeFrom >= 0 || !m_file)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return; // a redirect being followed

    if (m_resumeFrom > 0 && status == 206) {
        qint64 first = -1, last = -1, total = -1;
        const bool rangeFits =
            parseContentRange(reply->rawHeader("Content-Range"), first, last, total) && first == m_resumeFrom &&
            total == m_currentInfo.size && last == total - 1;
        // The validator sent with If-Range must come back: a server that
        // ignores If-Range would otherwise splice two versions of the file.
        const bool sameFile = (m_etag.isEmpty() || reply->rawHeader("ETag") == m_etag) &&
                              (!m_etag.isEmpty() || m_lastModified.isEmpty() ||
                               reply->rawHeader("Last-Modified") == m_lastModified);
        if (!rangeFits || !sameFile) {
            restartFromFirstByte(rangeFits ? "the file changed on the server" : "the server sent another range");
            return;
        }
        m_writeFrom = m_resumeFrom;
        m_file->begin(m_resumeFrom);
        qDebug() << "Resuming download of" << m_currentInfo.fileName << "at byte" << m_resumeFrom;
    } else if (m_resumeFrom > 0 && status == 416) {
        restartFromFirstByte("the server refused the range");
        return;
    } else if (status == 200 || status == 0 || (status > 200 && status < 300 && status != 206)) {
        if (m_resumeFrom > 0)
            qDebug() << "Server sent the whole file instead of the rest; downloading"
                     << m_currentInfo.fileName << "from the first byte";
        m_writeFrom = 0;
        m_fileHoldsResumedBytes = false;
        m_file->begin(0);
        saveResumeRecord(reply);
    } else {
        // An error page is never written into the file; the error follows.
        return;
    }

    m_bytesReceived = m_writeFrom;
    m_lastBytesReceived = m_writeFrom;
    m_percentage = TransferMath::percentage(m_writeFrom, m_bytesTotal, 0);
    if (m_writeFrom > 0)
        emit downloadProgress(m_percentage, m_bytesReceived, m_bytesTotal);
    pumpReply();
}

void DownloadManager::restartFromFirstByte(const char *why)
{
    qDebug() << "Cannot resume" << m_currentInfo.fileName << "-" << why << "- downloading from the first byte";
    QNetworkReply *reply = m_currentReply;
    m_currentReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->error() == QNetworkReply::NoError)
        reply->abort();
    reply->deleteLater();
    dropTransferConnections();

    m_resumeFrom = 0;
    m_etag.clear();
    m_lastModified.clear();
    m_fileHoldsResumedBytes = false;
    QFile::remove(m_filePath + QLatin1String(kRecordSuffix));
    m_file->begin(0);
    sendFileRequest();
}

void DownloadManager::saveResumeRecord(QNetworkReply *reply)
{
    QJsonObject o;
    o.insert(QStringLiteral("size"), double(m_currentInfo.size));
    o.insert(QStringLiteral("md5"), m_currentInfo.md5);
    o.insert(QStringLiteral("etag"), QString::fromLatin1(reply->rawHeader("ETag")));
    o.insert(QStringLiteral("lastModified"), QString::fromLatin1(reply->rawHeader("Last-Modified")));
    const QByteArray content = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const QString path = m_filePath + QLatin1String(kRecordSuffix);
    // Queued before the first piece of the body, so a partial file never
    // stands without its record. Written beside the link a stranger may have
    // put there, never through it.
    DiskWork::post([path, content] {
        QFile::remove(path);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.write(content);
    });
}

void DownloadManager::pumpReply(bool rest)
{
    QNetworkReply *reply = m_currentReply;
    if (!reply || !m_file || m_writeFrom < 0 || !m_writeError.isEmpty())
        return;

    while (reply->bytesAvailable() > 0) {
        QByteArray piece;
        if (!m_spareBuffers.isEmpty())
            piece = m_spareBuffers.takeLast();
        else if (m_piecesInFlight < kBuffersPerTransfer || rest)
            piece = QByteArray(kPieceBytes, Qt::Uninitialized);
        else
            return; // the disk thread hands a buffer back, and the pump goes on

        const qint64 n = reply->read(piece.data(), piece.size());
        if (n <= 0) {
            m_spareBuffers.append(piece);
            return;
        }
        // More than the service announced is not its installer; without this
        // bound an endless answer would fill the disk.
        const qint64 announced = m_currentInfo.size;
        if (announced > 0 && m_writeFrom + m_handedOff + n > announced) {
            m_spareBuffers.append(piece);
            reply->setProperty(kFailureProperty,
                               QStringLiteral("More data than the announced %1 bytes").arg(announced));
            reply->abort();
            return;
        }
        piece.resize(int(n));
        m_handedOff += n;
        ++m_piecesInFlight;
        const int attempt = m_attempt;
        m_file->write(std::move(piece), [this, attempt](QByteArray written, QString error) {
            onPieceWritten(attempt, std::move(written), error);
        });
    }
}

void DownloadManager::onPieceWritten(int attempt, QByteArray piece, const QString &error)
{
    if (attempt != m_attempt)
        return;
    --m_piecesInFlight;
    if (m_spareBuffers.size() < kBuffersPerTransfer) {
        piece.resize(kPieceBytes);
        m_spareBuffers.append(std::move(piece));
    }
    if (!error.isEmpty() && m_writeError.isEmpty()) {
        m_writeError = error;
        if (QNetworkReply *reply = m_currentReply) {
            // Going on would only fill the rest of the disk for a file that
            // cannot verify; the abort reports it as a transfer error. A
            // reply that failed meanwhile reports itself.
            reply->setProperty(kFailureProperty, error);
            if (reply->error() == QNetworkReply::NoError)
                reply->abort();
        } else {
            reportTransferError(error);
        }
        return;
    }
    pumpReply();
    finishFileWhenWritten();
}

void DownloadManager::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (sender() && sender() != m_currentReply)
        return;
    // Only the body that goes into the file counts; it may continue bytes
    // that were already there, which the figures include but the speed,
    // counted from where this answer began, does not.
    if (m_writeFrom < 0)
        return;
    m_bytesReceived = m_writeFrom + bytesReceived;
    m_bytesTotal = bytesTotal > 0 ? m_writeFrom + bytesTotal : bytesTotal;
    m_percentage = TransferMath::percentage(m_bytesReceived, m_bytesTotal, m_percentage);
    emit downloadProgress(m_percentage, m_bytesReceived, m_bytesTotal);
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
        m_currentReply->setProperty(kReportedProperty, true);
        const QString failure = m_currentReply->property(kFailureProperty).toString();
        reason = failure.isEmpty() ? replyErrorText(m_currentReply) : failure;
    }
    reportTransferError(reason);
}

void DownloadManager::reportTransferError(const QString &reason)
{
    const QString message = QStringLiteral("Download error: %1").arg(reason);
    qDebug().noquote() << message;

    if (m_retryCount >= kMaxRetries) {
        emit downloadError(message);
        // Without a reply the failed finish has no other way to follow.
        if (!m_currentReply) {
            abandonFile();
            if (!m_writeError.isEmpty())
                discardPartial();
            resetProgress();
            emit downloadFinished(m_filePath, false);
        }
        return;
    }

    ++m_retryCount;
    qDebug() << "Retrying download, attempt:" << m_retryCount;
    // The failed attempt is reported at once, before the retry is planned,
    // as aborting the reply would do; the reply has failed already, and
    // aborting it again only earns a warning from the network layer. The
    // owner may cancel from the report, and can tell that it is not the
    // verdict from isRetryPending().
    m_retryPending = true;
    if (QNetworkReply *reply = m_currentReply) {
        finishTransfer();
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    } else {
        abandonFile();
        resetProgress();
        emit downloadFinished(m_filePath, false);
    }
    if (m_retryPending && !m_isCancelled)
        scheduleRetry();
    else
        m_retryPending = false;
}

void DownloadManager::dropTransferConnections()
{
    // An answer cut off or abandoned half way can leave its connection, and
    // with it the manager's pool for that host, in a state where the next
    // request gets no answer until it times out. The next request goes out
    // on a manager of its own.
    if (m_transferManager) {
        m_transferManager->deleteLater();
        m_transferManager = nullptr;
    }
}

void DownloadManager::scheduleRetry()
{
    dropTransferConnections();
    if (m_retryTimer) {
        m_retryTimer->stop();
        m_retryTimer->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    m_retryTimer = timer;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        if (m_retryTimer != timer)
            return;
        m_retryTimer = nullptr;
        m_retryPending = false;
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
    if (!replyFailed && !reply->property(kReportedProperty).toBool()) {
        pumpReply(true);
        // With a bounded read buffer the network layer can end a reply whose
        // connection dropped early as if it were complete. Such a reply, or
        // one that brought too much, is a transfer error like any other.
        if (reply->property(kFailureProperty).isNull() && endedEarly(reply))
            reply->setProperty(kFailureProperty,
                               QStringLiteral("Connection closed before the whole file arrived"));
        // A success status that is not the file (a 206 nobody asked for).
        if (reply->property(kFailureProperty).isNull() && m_writeFrom < 0)
            reply->setProperty(kFailureProperty,
                               QStringLiteral("Unexpected answer (HTTP %1)")
                                   .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
        if (!reply->property(kFailureProperty).isNull()) {
            handleTransferError();
            // Without a retry left, the failed finish follows the error.
            finishTransfer();
            return;
        }
    }

    m_currentReply = nullptr;
    m_speedTimer->stop();
    m_isDownloading = false;
    reply->deleteLater();

    const bool failed = replyFailed || !reply->property(kFailureProperty).isNull() || m_writeFrom < 0 || !m_file;
    if (failed) {
        abandonFile();
        if (!m_retryPending && !m_writeError.isEmpty())
            discardPartial();
        emit downloadFinished(m_filePath, false);
        return;
    }

    // The last pieces may still be on their way to the disk; the check
    // begins once they are written.
    m_awaitingFile = true;
    finishFileWhenWritten();
}

void DownloadManager::finishFileWhenWritten()
{
    if (!m_awaitingFile || m_piecesInFlight > 0 || !m_file)
        return;
    m_awaitingFile = false;
    emit verificationStarted();
    if (!m_file)
        return; // the owner gave up on the report
    // The file is flushed and closed first; its digest is the verdict.
    const int attempt = m_attempt;
    m_file->finish([this, attempt](QString md5, QString error) { onFileFinished(attempt, md5, error); });
}

void DownloadManager::onFileFinished(int attempt, const QString &md5, const QString &error)
{
    if (attempt != m_attempt)
        return;
    m_file.reset();
    if (!error.isEmpty()) {
        if (m_writeError.isEmpty())
            m_writeError = error;
        reportTransferError(error);
        return;
    }

    bool ok = FileDigest::digestsMatch(md5, m_currentInfo.md5);
    if (!ok) {
        qWarning() << "MD5 check failed for" << m_currentInfo.fileName << "expected:" << m_currentInfo.md5
                   << "actual:" << md5;
        discardPartial();
        // A file pieced together from more than one answer may be what is
        // wrong; one download from the first byte decides.
        if (m_fileHoldsResumedBytes && !m_refetchedAfterMismatch) {
            m_refetchedAfterMismatch = true;
            m_retryCount = 0;
            qDebug() << "Downloading" << m_currentInfo.fileName << "again from the first byte";
            beginAttempt();
            return;
        }
    } else {
        QFile::remove(m_filePath + QLatin1String(kRecordSuffix));
        if (QFileInfo(m_filePath).isSymLink() || QFileInfo::exists(m_filePath))
            QFile::remove(m_filePath);
        if (!QFile::rename(m_partPath, m_filePath)) {
            qWarning() << "Cannot move the verified download into place:" << m_filePath;
            QFile::remove(m_partPath);
            ok = false;
        }
    }
    emit verificationFinished(ok);
    emit downloadFinished(m_filePath, ok);
}

bool DownloadManager::endedEarly(QNetworkReply *reply) const
{
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && m_writeFrom >= 0 && m_handedOff + reply->bytesAvailable() < announced;
}

QString DownloadManager::computeFileMd5(const QString &filePath)
{
    return FileDigest::md5Hex(filePath);
}

void DownloadManager::abandonFile()
{
    if (m_file) {
        m_file->abandon();
        m_file.reset();
    }
    ++m_attempt;
    m_piecesInFlight = 0;
    m_awaitingFile = false;
}

void DownloadManager::discardPartial()
{
    if (m_partPath.isEmpty())
        return;
    QFile::remove(m_partPath);
    QFile::remove(m_filePath + QLatin1String(kRecordSuffix));
}

void DownloadManager::dropPendingWork()
{
    if (m_retryTimer) {
        m_retryTimer->stop();
        m_retryTimer->deleteLater();
        m_retryTimer = nullptr;
    }
    m_retryPending = false;
    if (m_reuseCheck) {
        m_reuseCheck->drop();
        m_reuseCheck.reset();
    }
    // A file still being closed and hashed reports nothing any more.
    if (!m_currentReply)
        abandonFile();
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
        // A lookup that the owner gave up on reports nothing. It is not
        // aborted but deleted, which ends its request too: an abort could
        // meet an error the network layer has already queued for it, and
        // the reply would then be told of two errors (Qt warns).
        if (reply->property(kLookupProperty).toBool())
            disconnect(reply, nullptr, this, nullptr);
        else
            stopReply(reply, true);
        reply->deleteLater();
        if (m_currentReply == reply)
            m_currentReply = nullptr;
    }

    // The partial file stays, under its own name and with its record, so
    // that the next run continues it.
    abandonFile();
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
    dropTransferConnections();

    if (QNetworkReply *reply = m_currentReply) {
        m_currentReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        if (!reply->property(kLookupProperty).toBool())
            stopReply(reply, false);
        reply->deleteLater();
    }
    abandonFile();

    m_isDownloading = false;
    m_isVersionQuery = false;
    m_isCancelled = true;
    m_versionQueryQueue.clear();
    m_retryCount = 0;

    qDebug() << "DownloadManager cleaned up";
}
