#include "download_manager.h"

#include "build_settings.h"
#include "file_digest.h"
#include "installer_lookup.h"
#include "network_access.h"
#include "partial_download.h"
#include "transfer_attempt.h"
#include "transfer_math.h"
#include "version_queries.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTimer>

namespace {

constexpr int kTransferTimeoutMs = 30000;
constexpr int kRetryDelayMs = 2000;
constexpr int kMaxRetries = 3;
constexpr int kSpeedIntervalMs = 1000;

int retryDelayMs()
{
    return BuildSettings::intValue("ZORV_TEST_RETRY_DELAY_MS", kRetryDelayMs);
}

qint64 largestInstaller()
{
    const int mib = BuildSettings::intValue("ZORV_TEST_LARGEST_INSTALLER_MIB", 0);
    return mib > 0 ? qint64(mib) * 1024 * 1024 : TransferAttempt::kLargestInstaller;
}

} // namespace

DownloadManager::DownloadManager(QObject *parent)
    : QObject(parent), m_networkManager(NetworkAccess::createManager(this)), m_speedTimer(new QTimer(this)),
      m_transferTimeout(BuildSettings::intValue("ZORV_TEST_TRANSFER_TIMEOUT_MS", kTransferTimeoutMs)),
      m_retryTimer(new QTimer(this))
{
    m_networkManager->setTransferTimeout(m_transferTimeout);
    // Like a browser, but never from https to http.
    m_networkManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_speedTimer->setInterval(kSpeedIntervalMs);
    connect(m_speedTimer, &QTimer::timeout, this, &DownloadManager::updateDownloadSpeed);
    m_versionQueries = new VersionQueries(m_transferTimeout, this);
    connect(m_versionQueries, &VersionQueries::answered, this, &DownloadManager::onVersionAnswered);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    connect(m_retryTimer, &QTimer::timeout, this, [this] {
        m_retryPending = false;
        if (!m_isCancelled)
            startTransfer();
    });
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
    if (!m_networkManager)
        return;
    emit apiRequestStarted();
    m_versionQueries->ask(request);
}

void DownloadManager::onVersionAnswered(const VersionAnswer &answer)
{
    if (!answer.ok) {
        emit apiError(answer.error);
        emit apiRequestFinished(false);
        return;
    }
    emit apiRequestFinished(true);
    emit versionInfoReceived(answer.request.product, answer.info.version, answer.info.size);
}

void DownloadManager::requestInstallerInfo(const InstallerRequest &request)
{
    sendInfoRequest(request);
}

void DownloadManager::sendInfoRequest(const InstallerRequest &request)
{
    if (!m_networkManager)
        return;
    emit apiRequestStarted();
    // Only the newest request may start a transfer.
    dropLookup();
    m_lookup = new InstallerLookup(request, this);
    connect(m_lookup, &InstallerLookup::finished, this, &DownloadManager::onApiRequestFinished);
    m_lookup->start(m_networkManager);
}

void DownloadManager::onApiRequestFinished()
{
    InstallerLookup *lookup = m_lookup;
    if (!lookup)
        return;
    // Cleared before the answer is judged, so that a new request can be
    // sent from any of the signals below.
    m_lookup = nullptr;
    lookup->deleteLater();
    const InstallerLookup::Result result = lookup->result();
    if (!result.ok) {
        emit apiError(result.error);
        emit apiRequestFinished(false);
        return;
    }
    emit apiRequestFinished(true);
    m_currentInfo = result.info;
    startTransfer();
}

void DownloadManager::startDownload(const InstallerRequest &request, const QString &targetDirectory)
{
    if (isDownloading()) {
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
    sendInfoRequest(request);
}

void DownloadManager::startTransfer()
{
    if (!m_networkManager)
        return;
    m_partial = std::make_unique<PartialDownload>(m_targetDirectory, m_currentRequest.product, m_currentInfo);
    bool mayReuse = false;
    if (!m_partial->prepareFolder() || !m_partial->checkPresent(mayReuse)) {
        emit downloadError(QStringLiteral("Failed to create download file: ") + m_partial->filePath());
        return;
    }
    if (!mayReuse) {
        beginAttempt();
        return;
    }
    m_partial->checkPresentDigest(this, [this](bool same) {
        if (same) {
            emit downloadFinished(m_partial->filePath(), true);
            return;
        }
        m_partial->removePresent();
        beginAttempt();
    });
}

void DownloadManager::beginAttempt()
{
    if (!m_networkManager)
        return;
    dropAttempt();
    const qint64 kept = m_partial->keptBytes();
    std::unique_ptr<QFile> file = m_partial->openPart(kept);
    if (!file) {
        emit downloadError(QStringLiteral("Failed to create download file: ") + m_partial->partPath());
        return;
    }

    TransferAttempt::Settings settings;
    settings.url = QUrl(m_currentInfo.downloadUrl, QUrl::TolerantMode);
    settings.fileName = m_currentInfo.fileName;
    settings.announcedSize = m_currentInfo.size;
    settings.transferTimeoutMs = m_transferTimeout;
    settings.kept = kept;
    settings.etag = m_partial->etag();
    settings.lastModified = m_partial->lastModified();
    settings.largestInstaller = largestInstaller();
    auto *attempt = new TransferAttempt(std::move(settings), std::move(file), this);
    m_transfer = attempt;
    connect(attempt, &TransferAttempt::answered, this, &DownloadManager::onTransferAnswered);
    connect(attempt, &TransferAttempt::progress, this, &DownloadManager::onDownloadProgress);
    connect(attempt, &TransferAttempt::verifying, this, &DownloadManager::verificationStarted);
    connect(attempt, &TransferAttempt::finished, this, &DownloadManager::onDownloadFinished);

    m_bytesReceived = kept;
    m_lastBytesReceived = kept;
    m_bytesTotal = m_currentInfo.size;
    m_speedSamples.clear();
    m_speedTimer->start();

    emit downloadStarted(m_currentInfo.fileName, m_currentInfo.size);
    qDebug() << "Started downloading:" << m_currentInfo.downloadUrl << "to" << m_partial->filePath();
    if (m_transfer == attempt)
        attempt->start();
}

bool DownloadManager::isDownloading() const
{
    if (!m_transfer)
        return false;
    const TransferAttempt::State state = m_transfer->state();
    return state == TransferAttempt::State::Idle || state == TransferAttempt::State::Requesting ||
           state == TransferAttempt::State::Receiving;
}

void DownloadManager::onTransferAnswered(qint64 writeFrom, const QByteArray &etag, const QByteArray &lastModified)
{
    if (writeFrom == 0)
        m_partial->saveRecord(etag, lastModified);
    // The figures include bytes already in the file; the speed, counted from
    // where this answer began, does not.
    m_bytesReceived = writeFrom;
    m_lastBytesReceived = writeFrom;
    m_percentage = TransferMath::percentage(writeFrom, m_bytesTotal, 0);
}

void DownloadManager::onDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    m_bytesReceived = bytesReceived;
    m_bytesTotal = bytesTotal;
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

// Where each attempt's one result becomes the signals the owner sees.
void DownloadManager::onDownloadFinished()
{
    TransferAttempt *attempt = m_transfer;
    if (!attempt)
        return;
    m_transfer = nullptr;
    disconnect(attempt, nullptr, this, nullptr);
    attempt->deleteLater();
    m_speedTimer->stop();

    const TransferResult result = attempt->result();
    switch (result.outcome) {
    case TransferResult::Outcome::Complete:
        onVerified(result.md5, result.resumed);
        break;
    case TransferResult::Outcome::Aborted:
        qDebug() << "Download was cancelled by user";
        emit downloadError(QStringLiteral("Download cancelled"));
        emit downloadFinished(m_partial->filePath(), false);
        break;
    case TransferResult::Outcome::Failed:
        onFailed(result);
        break;
    }
}

void DownloadManager::onVerified(const QString &md5, bool resumed)
{
    bool ok = FileDigest::digestsMatch(md5, m_currentInfo.md5);
    if (ok) {
        ok = m_partial->moveIntoPlace();
    } else {
        qWarning() << "MD5 check failed for" << m_currentInfo.fileName << "expected:" << m_currentInfo.md5
                   << "actual:" << md5;
        m_partial->discard();
        // A file pieced together from more than one answer may be what is
        // wrong; one download from the first byte decides.
        if (resumed && !m_refetchedAfterMismatch) {
            m_refetchedAfterMismatch = true;
            m_retryCount = 0;
            qDebug() << "Downloading" << m_currentInfo.fileName << "again from the first byte";
            beginAttempt();
            return;
        }
    }
    emit verificationFinished(ok);
    emit downloadFinished(m_partial->filePath(), ok);
}

void DownloadManager::onFailed(const TransferResult &result)
{
    const QString message = QStringLiteral("Download error: %1").arg(result.error);
    qDebug().noquote() << message;
    // An answer that was not the installer leaves nothing worth continuing.
    if (result.rejected)
        m_partial->discard();
    if (!result.retry || m_retryCount >= kMaxRetries) {
        // A file that could not be written, or that grew past any bound, is
        // worth nothing: the space goes back.
        if (result.fileFailed || !result.retry)
            m_partial->discard();
        emit downloadError(message);
        emit downloadFinished(m_partial->filePath(), false);
        return;
    }

    ++m_retryCount;
    qDebug() << "Retrying download, attempt:" << m_retryCount;
    // The failed attempt is reported before the retry is planned. The owner
    // may cancel from the report, and can tell that it is not the verdict
    // from isRetryPending().
    m_retryPending = true;
    emit downloadFinished(m_partial->filePath(), false);
    if (m_retryPending && !m_isCancelled)
        m_retryTimer->start(retryDelayMs());
    else
        m_retryPending = false;
}

QString DownloadManager::computeFileMd5(const QString &filePath)
{
    return FileDigest::md5Hex(filePath);
}

void DownloadManager::dropLookup()
{
    if (InstallerLookup *lookup = m_lookup) {
        m_lookup = nullptr;
        disconnect(lookup, nullptr, this, nullptr);
        lookup->deleteLater();
    }
}

void DownloadManager::dropAttempt()
{
    if (TransferAttempt *attempt = m_transfer) {
        m_transfer = nullptr;
        disconnect(attempt, nullptr, this, nullptr);
        attempt->abort();
        attempt->deleteLater();
    }
}

void DownloadManager::dropPendingWork()
{
    m_retryTimer->stop();
    m_retryPending = false;
    if (m_partial)
        m_partial->dropCheck();
    // An attempt past its answer (its file being checked) reports nothing
    // any more.
    if (m_transfer && !isDownloading())
        dropAttempt();
}

void DownloadManager::resetProgress()
{
    m_speedTimer->stop();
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
    // A lookup the owner gave up on reports nothing.
    dropLookup();
    // A transfer reports the cancellation and its failed finish. The partial
    // file stays, under its own name and with its record, so that the next
    // run continues it.
    if (m_transfer)
        m_transfer->abort();
    resetProgress();
}

void DownloadManager::shutdown()
{
    if (isDownloading())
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
    dropLookup();
    dropAttempt();
    m_versionQueries->dropAll();

    m_isCancelled = true;
    m_retryCount = 0;

    qDebug() << "DownloadManager cleaned up";
}
