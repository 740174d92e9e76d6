/*
 * Runs a set of downloads as one job and gathers their results. start() hands over to
 * startNextOrFinish(), which launches what the order allows; each report comes back through
 * onProductFinished(), which either asks for the next product or cancels the rest. The job ends in
 * finish() once nothing runs and nothing more will start. Signals may re-enter this object or
 * delete it, so the state, the running map and a guarded pointer are checked again after them.
 */
#include "product_downloads.h"

#include "download_manager.h"

#include <QPointer>

ProductDownloads::ProductDownloads(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<DownloadResult>();
    qRegisterMetaType<ProductDownloadsResult>();
}

ProductDownloads::~ProductDownloads()
{
    // Downloaders are deleted here, not left to QObject's child cleanup, which runs after the
    // members are gone. Disconnecting first keeps their last signals away from this object.
    m_state = State::Finished;
    const QList<DownloadManager *> running = m_running.values();
    m_running.clear();
    for (DownloadManager *downloader : running) {
        disconnect(downloader, nullptr, this, nullptr);
        delete downloader;
    }
}

void ProductDownloads::start(const QStringList &products, const QString &region, const QString &targetDirectory,
                             Order order)
{
    if (m_state != State::Idle)
        return;
    m_state = State::Running;
    m_products = products;
    m_products.removeDuplicates();
    m_region = region;
    m_target = targetDirectory;
    m_order = order;
    startNextOrFinish();
}

void ProductDownloads::startNextOrFinish()
{
    const QPointer<ProductDownloads> alive(this);
    // In parallel every product starts in this one pass; one after the other
    // only when none runs.
    while (alive && m_state == State::Running && !m_stopping && m_next < m_products.size() &&
           (m_order == Order::Parallel || m_running.isEmpty()))
        startProduct(m_products.at(m_next++));
    // An empty product list ends here at once, as m_next and the size are both 0, so finished() is
    // emitted inside start().
    if (alive && m_state == State::Running && m_running.isEmpty() &&
        (m_stopping || m_next == m_products.size()))
        finish();
}

void ProductDownloads::startProduct(const QString &product)
{
    auto *downloader = new DownloadManager(this);
    // Entered before productStarted is emitted, so that a cancel() from that signal finds this
    // downloader.
    m_running.insert(product, downloader);
    connect(downloader, &DownloadManager::downloadProgress, this,
            [this, product, downloader](int, qlonglong received, qlonglong total) {
                emit productProgress(product, received, total, downloader->currentSpeed(),
                                     downloader->remainingSeconds());
            });
    connect(downloader, &DownloadManager::downloadRetrying, this,
            [this, product](int attempt, const QString &reason) { emit productRetrying(product, attempt, reason); });
    connect(downloader, &DownloadManager::finished, this,
            [this, downloader](const DownloadResult &result) { onProductFinished(downloader, result); });
    emit productStarted(product);
    // The owner may have cancelled from its report.
    if (m_running.value(product) != downloader)
        return;
    downloader->startDownload(InstallerRequest::latest(product, m_region), m_target);
}

void ProductDownloads::onProductFinished(DownloadManager *downloader, DownloadResult result)
{
    // Drops a report from a downloader that is no longer the registered one for its product, so a
    // product is counted once.
    if (m_state != State::Running || m_running.value(result.product) != downloader)
        return;
    m_running.remove(result.product);
    release(downloader);
    if (result.ok() && m_check) {
        m_check(result);
        // A file the check rejected is reported without path or digest.
        if (!result.ok()) {
            result.filePath.clear();
            result.md5.clear();
        }
    }
    m_results.insert(result.product, result);

    const QPointer<ProductDownloads> alive(this);
    emit productFinished(result);
    if (!alive || m_state != State::Running)
        return;
    // The first failure ends the job; the downloads still running end as
    // cancelled, each through this same place.
    if (!result.ok())
        cancel();
    else
        startNextOrFinish();
}

void ProductDownloads::cancel()
{
    if (m_state != State::Running)
        return;
    // Set before the first cancellation, since a report arriving during the loop could otherwise
    // start the next product. Such a report may also call cancel() again; the pointers in the list
    // survive that because release() only schedules deletion.
    m_stopping = true;
    const QPointer<ProductDownloads> alive(this);
    const QList<DownloadManager *> running = m_running.values();
    for (DownloadManager *downloader : running) {
        downloader->cancelDownload();
        if (!alive || m_state != State::Running)
            return;
    }
    startNextOrFinish();
}

void ProductDownloads::release(DownloadManager *downloader)
{
    // Deleted later: this runs inside the downloader's own report.
    disconnect(downloader, nullptr, this, nullptr);
    downloader->shutdown();
    downloader->deleteLater();
}

void ProductDownloads::finish()
{
    if (m_state != State::Running)
        return;
    m_state = State::Finished;
    ProductDownloadsResult result;
    // Walks the products as asked, not as they ended. With A, B, C one after the other and B
    // failing, C has no stored result and is listed as cancelled.
    for (const QString &product : qAsConst(m_products)) {
        DownloadResult r = m_results.value(product);
        if (!m_results.contains(product)) {
            // Never started: an earlier product failed, or the owner cancelled.
            r.product = product;
            r.outcome = DownloadResult::Outcome::Cancelled;
            r.error = QStringLiteral("Not started");
        }
        result.products << r;
    }
    emit finished(result);
}
