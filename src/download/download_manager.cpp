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
#include <QPointer>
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
    qRegisterMetaType<DownloadResult>();
    m_networkManager->setTransferTimeout(m_transferTimeout);
    // Like a browser, but never from https to http.
    m_networkManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_speedTimer->setInterval(kSpeedIntervalMs);
    connect(m_speedTimer, &QTimer::timeout, this, &DownloadManager::updateDownloadSpeed);
    m_versionQueries = new VersionQueries(m_transferTimeout, this);
    connect(m_versionQueries, &VersionQueries::answered, this, &DownloadManager::onVersionAnswered);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    connect(m_retryTimer, &QTimer::timeout, this, &DownloadManager::onRetryDue);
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

// A question on its own, answered like a version query: an answer that
// started a download would write into whatever folder the last download
// used, and end a run nobody started.
void DownloadManager::requestInstallerInfo(const InstallerRequest &request)
{
    queueVersionQuery(request);
}

bool DownloadManager::isRunning() const
{
    switch (m_state) {
    case RunState::LookingUp:
    case RunState::CheckingPresent:
    case RunState::Transferring:
    case RunState::Verifying:
    case RunState::WaitingToRetry:
        return true;
    case RunState::Idle:
    case RunState::ShutDown:
        break;
    }
    return false;
}

void DownloadManager::startDownload(const InstallerRequest &request, const QString &targetDirectory)
{
    DownloadResult refused;
    refused.product = request.product;
    refused.outcome = DownloadResult::Outcome::Failed;
    refused.failure = DownloadResult::Failure::Transfer;
    if (isDownloading()) {
        // The running download goes on and ends on its own.
        refused.error = QStringLiteral("Download already in progress");
        report(refused, ReportError, QString());
        return;
    }
    // A download still looking up, checking or waiting for a retry gives way
    // to the new one, and ends as cancelled.
    while (isRunning()) {
        DownloadResult replaced;
        replaced.error = QStringLiteral("Replaced by a new download");
        end(replaced, ReportNothing);
    }
    // Also when whoever heard of the replaced one shut the downloader down.
    if (m_state == RunState::ShutDown) {
        // Nothing can be sent any more.
        refused.error = QStringLiteral("The downloader has been shut down");
        report(refused, ReportNothing, QString());
        return;
    }

    m_currentRequest = request;
    m_targetDirectory = targetDirectory;
    m_currentInfo = InstallerInfo();
    m_retryCount = 0;
    m_refetchedAfterMismatch = false;
    m_partial.reset();
    m_state = RunState::LookingUp;

    if (!QDir(targetDirectory).exists() && !QDir().mkpath(targetDirectory)) {
        refused.error = QStringLiteral("Failed to create target directory: ") + targetDirectory;
        end(refused, ReportError);
        return;
    }
    sendLookup();
}

void DownloadManager::sendLookup()
{
    emit apiRequestStarted();
    if (m_state != RunState::LookingUp)
        return; // ended by whoever heard it
    dropLookup();
    m_lookup = new InstallerLookup(m_currentRequest, this);
    connect(m_lookup, &InstallerLookup::finished, this, &DownloadManager::onApiRequestFinished);
    m_lookup->start(m_networkManager);
}

void DownloadManager::onApiRequestFinished()
{
    InstallerLookup *lookup = m_lookup;
    if (m_state != RunState::LookingUp || !lookup)
        return;
    m_lookup = nullptr;
    lookup->deleteLater();
    const InstallerLookup::Result result = lookup->result();
    if (!result.ok) {
        DownloadResult failed;
        failed.outcome = DownloadResult::Outcome::Failed;
        failed.failure = DownloadResult::Failure::Service;
        failed.error = result.error;
        end(failed, ReportLookupFailure);
        return;
    }
    m_currentInfo = result.info;
    emit apiRequestFinished(true);
    if (m_state == RunState::LookingUp)
        startTransfer();
}

void DownloadManager::startTransfer()
{
    m_partial = std::make_unique<PartialDownload>(m_targetDirectory, m_currentRequest.product, m_currentInfo);
    bool mayReuse = false;
    if (!m_partial->prepareFolder() || !m_partial->checkPresent(mayReuse)) {
        DownloadResult failed;
        failed.outcome = DownloadResult::Outcome::Failed;
        failed.failure = DownloadResult::Failure::Transfer;
        failed.error = QStringLiteral("Failed to create download file: ") + m_partial->filePath();
        end(failed, ReportError);
        return;
    }
    if (!mayReuse) {
        beginAttempt();
        return;
    }
    m_state = RunState::CheckingPresent;
    m_partial->checkPresentDigest(this, [this](bool same) {
        if (m_state != RunState::CheckingPresent)
            return;
        if (same) {
            DownloadResult reused;
            reused.outcome = DownloadResult::Outcome::Ok;
            reused.filePath = m_partial->filePath();
            reused.md5 = m_currentInfo.md5.toLower();
            reused.reused = true;
            end(reused, ReportFileFinished);
            return;
        }
        m_partial->removePresent();
        beginAttempt();
    });
}

void DownloadManager::beginAttempt()
{
    dropAttempt();
    const qint64 kept = m_partial->keptBytes();
    std::unique_ptr<QFile> file = m_partial->openPart(kept);
    if (!file) {
        DownloadResult failed;
        failed.outcome = DownloadResult::Outcome::Failed;
        failed.failure = DownloadResult::Failure::Transfer;
        failed.error = QStringLiteral("Failed to create download file: ") + m_partial->partPath();
        end(failed, ReportError);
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
    m_state = RunState::Transferring;
    connect(attempt, &TransferAttempt::answered, this, &DownloadManager::onTransferAnswered);
    connect(attempt, &TransferAttempt::progress, this, &DownloadManager::onDownloadProgress);
    connect(attempt, &TransferAttempt::verifying, this, [this] {
        if (m_state != RunState::Transferring)
            return;
        m_state = RunState::Verifying;
        emit verificationStarted();
    });
    connect(attempt, &TransferAttempt::finished, this, &DownloadManager::onDownloadFinished);

    m_bytesReceived = kept;
    m_lastBytesReceived = kept;
    m_bytesTotal = m_currentInfo.size;
    m_speedSamples.clear();
    m_speedTimer->start();

    emit downloadStarted(m_currentInfo.fileName, m_currentInfo.size);
    if (m_transfer != attempt || m_state != RunState::Transferring)
        return; // ended or replaced by whoever heard it
    qDebug() << "Started downloading:" << m_currentInfo.downloadUrl << "to" << m_partial->filePath();
    attempt->start();
}

bool DownloadManager::isDownloading() const
{
    if (!m_transfer || m_state != RunState::Transferring)
        return false;
    const TransferAttempt::State state = m_transfer->state();
    return state == TransferAttempt::State::Idle || state == TransferAttempt::State::Requesting ||
           state == TransferAttempt::State::Receiving;
}

void DownloadManager::onTransferAnswered(qint64 writeFrom, const QByteArray &etag, const QByteArray &lastModified)
{
    if (m_state != RunState::Transferring)
        return;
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
    if (m_state != RunState::Transferring && m_state != RunState::Verifying)
        return;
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

// Each attempt's one result: the verdict, or a retry.
void DownloadManager::onDownloadFinished()
{
    TransferAttempt *attempt = m_transfer;
    if (!attempt || (m_state != RunState::Transferring && m_state != RunState::Verifying))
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
    case TransferResult::Outcome::Aborted: {
        // Only this downloader aborts its attempts, and it drops them first;
        // should one end so all the same, the download was stopped.
        qDebug() << "Download was cancelled by user";
        DownloadResult cancelled;
        cancelled.error = QStringLiteral("Download cancelled");
        end(cancelled, ReportError | ReportFileFinished);
        break;
    }
    case TransferResult::Outcome::Failed:
        onFailed(result);
        break;
    }
}

void DownloadManager::onVerified(const QString &md5, bool resumed)
{
    DownloadResult verdict;
    verdict.outcome = DownloadResult::Outcome::Failed;
    verdict.failure = DownloadResult::Failure::Transfer;
    if (FileDigest::digestsMatch(md5, m_currentInfo.md5)) {
        if (m_partial->moveIntoPlace()) {
            verdict.outcome = DownloadResult::Outcome::Ok;
            verdict.failure = DownloadResult::Failure::None;
            verdict.filePath = m_partial->filePath();
            verdict.md5 = md5.toLower();
        } else {
            verdict.error = QStringLiteral("Cannot move the checked file into place: ") + m_partial->filePath();
        }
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
        verdict.error = QStringLiteral("MD5 check failed for ") + m_currentInfo.fileName;
    }
    end(verdict, ReportVerification | ReportFileFinished);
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
        DownloadResult failed;
        failed.outcome = DownloadResult::Outcome::Failed;
        failed.failure = DownloadResult::Failure::Transfer;
        failed.error = message;
        end(failed, ReportError | ReportFileFinished);
        return;
    }

    ++m_retryCount;
    qDebug() << "Retrying download, attempt:" << m_retryCount;
    // Planned before it is told, so that whoever hears of it may still
    // cancel it.
    m_state = RunState::WaitingToRetry;
    m_retryTimer->start(retryDelayMs());
    emit downloadRetrying(m_retryCount + 1, message);
}

void DownloadManager::onRetryDue()
{
    if (m_state != RunState::WaitingToRetry)
        return;
    startTransfer();
}

void DownloadManager::end(DownloadResult result, int reports)
{
    if (!isRunning())
        return;
    m_state = RunState::Idle;
    m_retryTimer->stop();
    m_speedTimer->stop();
    if (m_partial)
        m_partial->dropCheck();
    // Whatever is still in flight reports nothing any more. An attempt is
    // dropped, not deleted at once: this may run inside its own report. Its
    // partial file stays, under its own name and with its record, so that a
    // later run continues it.
    dropLookup();
    dropAttempt();
    result.product = m_currentRequest.product;
    report(result, reports, m_partial ? m_partial->filePath() : QString());
}

void DownloadManager::report(const DownloadResult &result, int reports, const QString &filePath)
{
    // An owner may delete the downloader from any of these.
    const QPointer<DownloadManager> alive(this);
    if (reports & ReportLookupFailure) {
        emit apiError(result.error);
        if (!alive)
            return;
        emit apiRequestFinished(false);
        if (!alive)
            return;
    }
    if (reports & ReportVerification) {
        emit verificationFinished(result.ok());
        if (!alive)
            return;
    }
    if (reports & ReportError) {
        emit downloadError(result.error);
        if (!alive)
            return;
    }
    if (reports & ReportFileFinished) {
        emit downloadFinished(filePath, result.ok());
        if (!alive)
            return;
    }
    emit finished(result);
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
    const bool running = isRunning();
    const bool transferring = isDownloading();
    // The figures are zero by the time the owner hears of the end.
    resetProgress();
    if (!running)
        return;
    DownloadResult cancelled;
    cancelled.error = QStringLiteral("Download cancelled");
    // Only a transfer under way says so in the owner's words; a lookup, a
    // check or a wait for a retry ends with the verdict alone.
    if (transferring)
        qDebug() << "Download was cancelled by user";
    end(cancelled, transferring ? ReportError | ReportFileFinished : ReportNothing);
}

void DownloadManager::shutdown()
{
    // Whatever runs ends with its verdict before the connections go.
    cancelDownload();

    if (disconnect(this, nullptr, nullptr, nullptr))
        qDebug() << "DownloadManager signals disconnected successfully";
    else
        qDebug() << "DownloadManager signal disconnection failed or no signals to disconnect";

    m_speedTimer->stop();
    if (m_networkManager) {
        m_networkManager->deleteLater();
        m_networkManager = nullptr;
    }
    dropLookup();
    dropAttempt();
    m_versionQueries->dropAll();

    m_state = RunState::ShutDown;
    m_retryCount = 0;

    qDebug() << "DownloadManager cleaned up";
}
