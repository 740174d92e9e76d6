/*
 * Downloads the selected products side by side, with one DownloadManager for each, and shows their
 * common progress. startProductDownloads collects the selection and startParallelDownloads creates
 * and connects the downloaders, whose final reports meet in onProductDownloadFinished. When the
 * last product succeeds the installation run starts; the first failure cancels the others.
 * m_isDownloading marks a run as live and is cleared before the downloaders are shut down, since
 * doing so may produce further reports. The lists and maps of a run use the product's identifier
 * as key, except the checksums, which are kept by file path.
 */
#include "main_window.h"

#include "accessibility.h"
#include "app_environment.h"
#include "download_figures.h"
#include "download_manager.h"
#include "network_proxy.h"
#include "page_styles.h"
#include "private_directory.h"
#include "product_widget.h"
#include "transfer_math.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTime>
#include <QVBoxLayout>

// Builds the page that downloads and installation share. The detail and speed labels start hidden
// and appear once there is something to say.
void MainWindow::buildProgressPage()
{
    auto *layout = new QVBoxLayout(progressPage);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(8);

    progressTitleLabel = new QLabel(tr("Installing"), progressPage);
    progressPage->setAccessibleName(progressTitleLabel->text());
    progressTitleLabel->setAlignment(Qt::AlignLeft);
    PageStyles::apply(progressTitleLabel, PageStyles::kStageTitle);
    layout->addWidget(progressTitleLabel);

    progressDetailLabel = new QLabel(progressPage);
    progressDetailLabel->setAlignment(Qt::AlignLeft);
    PageStyles::apply(progressDetailLabel, QStringLiteral("font-size: 9pt; color: @text-muted;"));
    progressDetailLabel->hide();
    layout->addWidget(progressDetailLabel);

    auto *speedRow = new QHBoxLayout;
    speedRow->setContentsMargins(0, 0, 0, 0);
    speedRow->addStretch();
    speedLabel = new QLabel(progressPage);
    PageStyles::apply(speedLabel, QStringLiteral("font-size: 8pt; color: @text-faint;"));
    speedLabel->hide();
    speedRow->addWidget(speedLabel);
    layout->addLayout(speedRow);

    progressBar = new QProgressBar(progressPage);
    progressBar->setRange(0, 100);
    progressBar->setFormat(QString());
    progressBar->setFixedHeight(8);
    PageStyles::apply(progressBar, PageStyles::kProgressBar);
    layout->addWidget(progressBar);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 24);
    buttonRow->addStretch();
    downloadCancelButton = new QPushButton(tr("Cancel"), progressPage);
    downloadCancelButton->setFixedHeight(40);
    PageStyles::apply(downloadCancelButton, PageStyles::kCancelButton);
    buttonRow->addWidget(downloadCancelButton);
    // Shares the row and the caption with the button above but leads to cancelInstallation. It
    // starts hidden, so that only one Cancel is on view.
    installCancelButton = new QPushButton(tr("Cancel"), progressPage);
    installCancelButton->setFixedHeight(40);
    PageStyles::apply(installCancelButton, QStringLiteral(
        "QPushButton {    background-color: @button;    color: @button-text;    border: none;    border-radius: 6px;"
        "    font-size: 12pt;    font-weight: 500;    padding: 5 16px;    text-align: center;}"
        "QPushButton:hover {    background-color: @button-hover;}"
        "QPushButton:pressed {    background-color: @button-pressed;}"
        // Disabled during a run, which it cannot interrupt; it must not look
        // as if it could.
        "QPushButton:disabled {    color: @button-text-disabled;}"));
    installCancelButton->hide();
    buttonRow->addWidget(installCancelButton);
    layout->addLayout(buttonRow);

    connect(downloadCancelButton, &QPushButton::clicked, this, &MainWindow::onDownloadCancelClicked);
    connect(installCancelButton, &QPushButton::clicked, this, &MainWindow::cancelInstallation);
}

// Sets the title in every case, the detail only under conditions. An empty detail leaves the
// previous line as it stands.
void MainWindow::setProgressText(const QString &title, const QString &detail)
{
    progressTitleLabel->setText(title);
    // A reader hears the page's title as its name, the detail with the bar.
    if (progressPage->accessibleName() != title)
        progressPage->setAccessibleName(title);
    if (detail.isEmpty())
        return;
    progressDetailLabel->show();
    // A line that names a file is kept; only the title changes then.
    if (!progressDetailLabel->text().contains(QLatin1String("File:")))
        progressDetailLabel->setText(detail);
    // Read back from the label instead of taken from detail, because the label may have kept its
    // earlier text.
    progressBar->setAccessibleDescription(progressDetailLabel->text());
}

// Preparing and cleaning up must mean the same folder, so both take the path from here. The name
// is fixed and lies in the temporary location, where a folder of that name may already exist;
// hence the ownership checks around its use.
QString MainWindow::downloadDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation) +
           QStringLiteral("/ZorvDeployPackage");
}

void MainWindow::startProductDownloads()
{
    qInfo() << "Starting product downloads";
    if (!windowDownloader()) {
        qCritical() << "Download manager not initialized";
        return;
    }
    // The identifiers gathered here become the keys of the run's maps and the names shown in its
    // status lines.
    QStringList products;
    for (const Products::Product &product : Products::all()) {
        if (productRow(product.id)->isSelected())
            products << product.identifier;
    }
    qInfo() << "Selected products for download:" << products.join(QStringLiteral(", "));
    // The click on Install already demands a selection; this guards the other ways of getting
    // here.
    if (products.isEmpty()) {
        qCritical() << "No products selected for download";
        setProgressText(tr("No products selected"), tr("Please select at least one product to install."));
        return;
    }
    startParallelDownloads(products);
}

void MainWindow::startParallelDownloads(const QStringList &products)
{
    // Going on would release the downloaders of the live run and empty its lists.
    if (m_isDownloading) {
        qDebug() << "Parallel download already in progress";
        return;
    }
    releaseProductDownloaders();
    m_downloadProducts = products;
    m_completedProducts.clear();
    m_failedProducts.clear();
    m_downloadedFiles.clear();
    m_downloadedMd5.clear();
    // Set before any download starts: a downloader may report from inside startDownload, and
    // onProductDownloadFinished ignores reports while this is false.
    m_isDownloading = true;

    const QString dir = downloadDirectory();
    QString reason;
    // Has to succeed before a downloader is given the folder to write to.
    if (!PrivateDirectory::prepare(dir, &reason)) {
        qWarning() << "Download directory refused:" << dir << reason;
        setProgressText(tr("Error"), tr("Failed to create download directory"));
        return;
    }
    qDebug() << "Download target directory:" << dir;
    setProgressText(tr("Starting Downloads"), tr("Preparing to download %1 product(s)").arg(products.size()));

    const QString region = AppEnvironment::region();
    // Walks the caller's list and not m_downloadProducts, which cancelAllDownloads may clear from
    // within startDownload while this loop is still running.
    for (const QString &product : products) {
        // A downloader that fails at once ends the run inside startDownload.
        if (!m_isDownloading)
            break;
        auto *downloader = new DownloadManager(this);
        // Entered before the start, so that a downloader which fails at once is found in the map
        // and released with the others.
        m_productDownloaders.insert(product, downloader);

        // The handlers hold their own copy of product, as they run long after this turn of the
        // loop has ended.
        connect(downloader, &DownloadManager::downloadStarted, this,
                [product](const QString &fileName, qlonglong) {
                    qDebug() << "Started downloading" << fileName << "for" << product;
                });
        // The signal's figures are dropped; the slot reads the state of all downloaders afresh.
        connect(downloader, &DownloadManager::downloadProgress, this, &MainWindow::updateOverallProgress);
        connect(downloader, &DownloadManager::downloadSpeedChanged, this,
                [this, product](qlonglong bytesPerSecond) {
                    qDebug() << "Speed signal received from" << product << ":" << bytesPerSecond << "bytes/s";
                    onDownloadSpeedChanged(bytesPerSecond);
                });
        // A failed attempt with its retry still to come is not the product's
        // verdict; only the status line tells of it.
        connect(downloader, &DownloadManager::downloadRetrying, this, [this, product](int, const QString &) {
            if (m_isDownloading)
                setProgressText(tr("Downloading"), tr("Connection interrupted for %1, retrying...").arg(product));
        });
        // Errors are only logged here and below. Acting on them as well as on finished would count
        // one failure twice.
        connect(downloader, &DownloadManager::downloadError, this,
                [product](const QString &errorMessage) {
                    qDebug() << "Download error for" << product << ":" << errorMessage;
                });
        connect(downloader, &DownloadManager::apiError, this, [product](const QString &errorMessage) {
            qDebug() << "Download error for" << product << ":" << errorMessage;
        });
        // The product's one verdict, whichever way its download ended (a
        // failed lookup included).
        connect(downloader, &DownloadManager::finished, this, [this, product](const DownloadResult &result) {
            // Stored before the report is passed on, because the report of the last product starts
            // the installation run, which would otherwise begin without this checksum.
            if (result.ok())
                m_downloadedMd5.insert(result.filePath, result.md5);
            onProductDownloadFinished(product, result.filePath, result.ok());
        });

        // Comes after all the connections, or a report made during the call would be lost.
        downloader->startDownload(InstallerRequest::latest(product, region), dir);
        qDebug() << "Started download for" << product;
    }
}

// Books the result of one product. A success may complete the run; a single failure ends it for
// all, as the installation needs every selected product.
void MainWindow::onProductDownloadFinished(const QString &product, const QString &filePath, bool success)
{
    // Reports that arrive after a failure or a cancellation end here.
    if (!m_isDownloading) {
        qDebug() << "Download finished signal ignored - parallel download not in progress";
        return;
    }
    if (success) {
        m_completedProducts.append(product);
        m_downloadedFiles.insert(product, filePath);
        qDebug() << "Download completed for" << product << ":" << filePath;
        // Written before the check for completion, which may start the installation run;
        // afterwards it would overwrite that run's text. With one of three products done it reads
        // "Completed: 1/3 products".
        setProgressText(
            tr("Downloading"),
            tr("Completed: %1/%2 products").arg(m_completedProducts.size()).arg(m_downloadProducts.size()));
        checkAllDownloadsComplete();
        return;
    }
    m_failedProducts.append(product);
    qDebug() << "Download failed for" << product;
    setProgressText(tr("Download Failed"), NetworkProxy::withRefusal(tr("Download failed for %1.").arg(product)));
    // Announced once the label holds the new text. cancelAllDownloads leaves the title and detail
    // alone, so the message stays on the page.
    Accessibility::announceAlert(progressDetailLabel);
    cancelAllDownloads();
}

// Compares counts, which is enough because each downloader delivers one verdict and so each
// product is booked once.
void MainWindow::checkAllDownloadsComplete()
{
    if (!m_isDownloading)
        return;
    if (!m_failedProducts.isEmpty() || m_completedProducts.size() != m_downloadProducts.size())
        return;
    // Cleared before the release, so that reports caused by the shutdown are ignored. The folder
    // and the two maps of files and checksums are left in place, as the downloaded files have yet
    // to be installed.
    m_isDownloading = false;
    releaseProductDownloaders();
    qDebug() << "All downloads completed successfully. Downloaded files:" << m_downloadedFiles;
    startInstallationRun();
}

// Computes everything anew at each signal, so the order in which the downloaders report does not
// matter. Products weigh the same whatever their size: one complete, one at 40 and one at 0 make
// 140 / 3, cut to 46, and the line reads "Downloading 1/3 products - 46% overall".
void MainWindow::updateOverallProgress()
{
    if (!m_isDownloading || m_productDownloaders.isEmpty() || m_downloadProducts.isEmpty())
        return;

    QList<DownloadFigures::ProductState> states;
    QStringList lines;
    for (const QString &product : qAsConst(m_downloadProducts)) {
        DownloadFigures::ProductState state;
        state.completed = m_completedProducts.contains(product);
        // A product whose downloader is not created yet gives null here; it is listed as waiting
        // and counts 0.
        if (const DownloadManager *downloader = m_productDownloaders.value(product)) {
            state.hasDownloader = true;
            state.downloading = downloader->isDownloading();
            state.percentage = downloader->percentage();
        }
        states << state;
        lines << DownloadFigures::statusLine(product, state);
    }
    const int overall = DownloadFigures::overallPercentage(states);
    progressBar->setValue(overall);
    // The detail line has room for the overall figure only.
    progressBar->setToolTip(lines.join(QLatin1Char('\n')));
    setProgressText(tr("Downloading"), tr("Downloading %1/%2 products - %3% overall")
                                           .arg(m_completedProducts.size())
                                           .arg(m_downloadProducts.size())
                                           .arg(overall));
}

// The rate passed in belongs to one downloader only, so it is ignored and the current rates are
// added up. 1048576 and 524288 bytes per second give 1572864, shown as 1.5 MB/s.
void MainWindow::onDownloadSpeedChanged(qlonglong)
{
    qint64 total = 0;
    // Tells a page without transfers, shown as "--", from transfers that stand still, shown as 0.0
    // B/s.
    int count = 0;
    for (const DownloadManager *downloader : qAsConst(m_productDownloaders)) {
        if (downloader->isDownloading()) {
            total += downloader->currentSpeed();
            ++count;
        }
    }
    if (count == 0)
        speedLabel->setText(tr("Speed: --"));
    else
        speedLabel->setText(tr("Speed: %1/s ").arg(formatFileSize(total)));
}

// Ends the run and forgets its results. Calling it for a failure or for the Cancel button leaves
// the same state, ready for another startParallelDownloads.
void MainWindow::cancelAllDownloads()
{
    qDebug() << "Cancelling all downloads";
    // First, so that the reports the cancellation itself causes are ignored.
    m_isDownloading = false;
    for (DownloadManager *downloader : qAsConst(m_productDownloaders))
        downloader->cancelDownload();
    // The downloaders go before the files do: Windows does not normally delete a file that is
    // still open.
    releaseProductDownloaders();
    cleanupTempDownloads();
    // Nothing transfers any more; a last figure would stay on the page.
    speedLabel->clear();
    m_downloadProducts.clear();
    m_completedProducts.clear();
    m_failedProducts.clear();
    m_downloadedFiles.clear();
    m_downloadedMd5.clear();
    qDebug() << "All downloads cancelled and cleaned up";
}

// After a failure the downloads are already cancelled and the page is still up; the button then
// only leads back to the options.
void MainWindow::onDownloadCancelClicked()
{
    if (m_isDownloading)
        cancelAllDownloads();
    // Otherwise the next click on Install would be ignored as a second one.
    m_isInstalling = false;
    switchToStage(OptionsStage);
}

// Used before a new run, after a complete one and on cancelling; an empty map is fine.
void MainWindow::releaseProductDownloaders()
{
    // Taken out of the map first: shutting one down may report to the window.
    const QMap<QString, DownloadManager *> downloaders = m_productDownloaders;
    m_productDownloaders.clear();
    for (DownloadManager *downloader : downloaders) {
        downloader->shutdown();
        // Not deleted at once, because this may run inside the finished signal of one of these
        // very downloaders, which must outlive its own signal.
        downloader->deleteLater();
    }
}

// Removes files first, then the product folders, then the directory itself. rmdir takes only empty
// folders, so anything nested deeper stays, together with the folders above it.
void MainWindow::cleanupTempDownloads()
{
    // The files then stay on the disk, and the next run finds the folder already there.
    if (AppEnvironment::isNonProduction()) {
        qDebug() << "Skipping temp download directory cleanup in non-production environment";
        return;
    }
    qInfo() << "Cleaning up temporary download directory";
    const QString path = downloadDirectory();
    QDir dir(path);
    if (!dir.exists())
        return;
    // Through a link, or in a folder someone else prepared, the removal
    // would delete files that are not ours.
    if (!PrivateDirectory::isOwn(path)) {
        qWarning() << "Temporary download directory left alone, it is a link or not ours:" << path;
        return;
    }
    // Each product downloads into a folder of its own (one level, never
    // through a link), which goes with its files.
    QFileInfoList files;
    // Listed once and used twice, for collecting the files and for removing the folders, so that
    // both steps treat the same set.
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &folder : folders)
        files += QDir(folder.absoluteFilePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    files += dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : files) {
        const QString filePath = file.absoluteFilePath();
        // If an entry is a symbolic link, this removes the link and not the file it points to.
        QFile::remove(filePath);
        qDebug() << "Removed temp download file:" << filePath;
    }
    for (const QFileInfo &folder : folders)
        QDir().rmdir(folder.absoluteFilePath());
    // Fails without harm when something is left inside; the log line is written only on success.
    if (QDir().rmdir(path))
        qDebug() << "Removed temp download directory:" << path;
}

void MainWindow::onApiRequestFinished(bool success)
{
    if (success)
        setProgressText(tr("Download Info Retrieved"), tr("Starting file download..."));
    else
        setProgressText(tr("API Request Failed"), tr("Failed to get download information"));
}

void MainWindow::onApiError(const QString &errorMessage)
{
    setProgressText(tr("API Error"), errorMessage);
}

// The window's own downloader only answers the version queries; the downloads
// of a run report through the connections made in startParallelDownloads.
// Should the window's downloader ever transfer a file, these show that one
// transfer on the progress page.

void MainWindow::onApiRequestStarted() {}

void MainWindow::onDownloadStarted(const QString &fileName, qlonglong totalSize)
{
    // Both values are filled in by one call, so a file name that contains "%2" is not taken for a
    // placeholder.
    setProgressText(tr("Installing..."), tr("File: %1 (%2)").arg(fileName, formatFileSize(totalSize)));
}

void MainWindow::onDownloadProgress(int percentage, qlonglong bytesReceived, qlonglong bytesTotal)
{
    progressBar->setValue(percentage);
    // Without a downloader the rate counts as 0, which leads to the "Calculating..." text below.
    const qint64 speed = m_downloadManager ? m_downloadManager->currentSpeed() : 0;
    const qint64 seconds = TransferMath::remainingSeconds(bytesReceived, bytesTotal, speed);
    // The seconds are turned into a time of day counted from midnight: 90 become "00:01:30".
    const QString eta = speed > 0 ? tr("ETA: %1").arg(QTime(0, 0).addSecs(int(seconds)).toString(QStringLiteral("hh:mm:ss")))
                                  : tr("ETA: Calculating...");
    speedLabel->setText(tr("Speed: %1/s").arg(formatFileSize(speed)) + QStringLiteral("  ") + eta);
}

void MainWindow::onDownloadFinished(const QString &filePath, bool success)
{
    // The path is shown with the separators of the platform, backslashes on Windows.
    if (success)
        setProgressText(tr("Download Complete"), tr("File saved to: %1").arg(QDir::toNativeSeparators(filePath)));
    else
        setProgressText(tr("Download Error"), tr("Failed to download %1 product(s). Installation cannot continue.").arg(1));
}

void MainWindow::onDownloadError(const QString &errorMessage)
{
    setProgressText(tr("Download Error"), tr("Download error: %1").arg(errorMessage) + QLatin1Char('\n') +
                                              tr("Please try again or check your connection."));
}

void MainWindow::onVerificationStarted()
{
    setProgressText(tr("Verifying Download"), tr("Checking file integrity..."));
}

// Changes the text only; whether the run goes on is not decided here.
void MainWindow::onVerificationFinished(bool success)
{
    if (success)
        setProgressText(tr("Verification Complete"), tr("File integrity verified successfully"));
    else
        setProgressText(tr("Verification Failed"), tr("Downloaded file appears to be corrupted"));
}
