/*
 * Takes the window from the click on Install, through the checks of the environment, to the start
 * of the downloads. The click handler tests the options page, a short timer then starts the
 * checks, and a second timer hands over to the progress page. A check that fails puts up the error
 * page itself and returns false, so its caller only has to stop. Both timers carry the number of
 * their pass; cancelling or starting again changes m_detectionRun, which makes a late timer do
 * nothing. The version answers must have arrived before the checks run.
 */
#include "main_window.h"

#include "app_environment.h"
#include "download_figures.h"
#include "download_manager.h"
#include "network_proxy.h"
#include "page_styles.h"
#include "product_widget.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The checks run in the window's own thread, so the pause lets the event loop paint the page
// before they begin.
constexpr int kDetectionDelayMs = 100;
// Keeps the full bar on view for a moment, during which Cancel still prevents the hand-over.
constexpr int kHandOverDelayMs = 500;

} // namespace

// detectionPage must exist by now: it is the parent of the widgets made here and deletes them with
// itself.
void MainWindow::buildDetectionPage()
{
    auto *layout = new QVBoxLayout(detectionPage);
    layout->setContentsMargins(40, 0, 40, 0);
    layout->setSpacing(8);

    auto *title = new QLabel(tr("Detecting Installation Environment"), detectionPage);
    detectionPage->setAccessibleName(title->text());
    title->setAlignment(Qt::AlignLeft);
    PageStyles::apply(title, PageStyles::kStageTitle);
    layout->addWidget(title);

    detectionStatusLabel = new QLabel(tr("Checking if installation is possible..."), detectionPage);
    detectionStatusLabel->setAlignment(Qt::AlignLeft);
    PageStyles::apply(detectionStatusLabel, 
        QStringLiteral("font-size: 10pt; font-weight: 500; color:@text-secondary"));
    layout->addWidget(detectionStatusLabel);

    detectionProgressBar = new QProgressBar(detectionPage);
    detectionProgressBar->setRange(0, 100);
    // An empty format writes no percentage, for which a bar 8 pixels high has no room.
    detectionProgressBar->setFormat(QString());
    detectionProgressBar->setFixedHeight(8);
    PageStyles::apply(detectionProgressBar, PageStyles::kProgressBar);
    layout->addWidget(detectionProgressBar);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 24);
    buttonRow->addStretch();
    detectionCancelButton = new QPushButton(tr("Cancel"), detectionPage);
    detectionCancelButton->setFixedHeight(40);
    PageStyles::apply(detectionCancelButton, PageStyles::kCancelButton);
    buttonRow->addWidget(detectionCancelButton);
    layout->addLayout(buttonRow);

    connect(detectionCancelButton, &QPushButton::clicked, this, &MainWindow::onDetectionCancelClicked);
}

// Any mode other than AllUsers yields the current user's path.
QString MainWindow::chosenInstallPath() const
{
    return m_installMode == AllUsers ? m_allUsersInstallPath : m_currentUserInstallPath;
}

void MainWindow::onInstallClicked()
{
    qInfo() << "Install button clicked";
    if (m_isInstalling) {
        qWarning() << "Installation already in progress, ignoring click";
        return;
    }

    // Only the first unmet condition is shown. With the agreement unticked and no product chosen,
    // the check box shakes now, and the product list only at a click after the box is ticked.
    QWidget *blocker = nullptr;
    if (!agreementCheckBox->isChecked())
        blocker = agreementCheckBox;
    else if (m_installPathStatus != PathCheckResult::Ok)
        blocker = installPathMessageLabel;
    // The locked workspace of a re-installation is no reason to stop.
    else if (m_workspacePathStatus != PathCheckResult::Ok &&
             m_workspacePathStatus != PathCheckResult::WorkspaceChangeNotAllowed)
        blocker = workspacePathMessageLabel;
    else if (!anyProductSelected())
        blocker = productList;
    if (blocker) {
        shakeWidget(blocker);
        // The keyboard goes where the page needs mending.
        QWidget *mend = blocker == installPathMessageLabel     ? static_cast<QWidget *>(installPathEdit)
                        : blocker == workspacePathMessageLabel ? static_cast<QWidget *>(workspacePathEdit)
                        : blocker == productList               ? static_cast<QWidget *>(renderProduct->checkBox)
                                                               : blocker;
        // A disabled widget cannot take the keyboard, and a hidden one could at best take it
        // later, when it is shown; in both cases the focus stays where it is.
        if (mend->isVisible() && mend->isEnabled())
            mend->setFocus(Qt::OtherFocusReason);
        qWarning() << "Selection validation failed";
        return;
    }

    qInfo() << "Install mode:" << (m_installMode == AllUsers ? "All Users" : "Current User");
    qInfo() << "Install path:" << chosenInstallPath();
    qInfo() << "Workspace path:" << m_workspacePath;
    qInfo() << "Selected products - Render:" << renderProduct->isSelected()
            << ", Lite:" << liteProduct->isSelected() << ", Launcher:" << launcherProduct->isSelected();
    qInfo() << "Starting detection stage";
    enterDetectionStage();
}

void MainWindow::enterDetectionStage()
{
    switchToStage(DetectionStage);
    detectionProgressBar->setValue(0);
    detectionStatusLabel->setText(tr("Starting environment detection..."));
    // Gives this pass a number of its own. If pass 1 is cancelled, the counter goes to 2, and a
    // quick second click makes it 3; the first timer still holds 1 and does not start the checks a
    // second time.
    const int run = ++m_detectionRun;
    QTimer::singleShot(kDetectionDelayMs, this, [this, run] {
        if (run == m_detectionRun)
            runEnvironmentDetection();
    });
}

// Runs the checks one after the other and stops at the first that fails. The directory comes last
// because its check may create the folder: a pass stopped by a running process or a missing
// version leaves nothing on the disk.
void MainWindow::runEnvironmentDetection()
{
    // Cancel was pressed before the pass came due.
    if (m_currentStage != DetectionStage)
        return;

    qInfo() << "Starting environment detection";
    detectionStatusLabel->setText(tr("Detecting related processes..."));
    // 20, 60 and 100 are fixed marks between the steps, not measured progress.
    detectionProgressBar->setValue(20);
    qInfo() << "Checking for running processes";
    if (!checkRunningProcesses()) {
        qWarning() << "Processes are running, detection aborted";
        return;
    }

    qInfo() << "Checking product information status";
    if (!checkProductInformation()) {
        qCritical() << "Product information check failed";
        return;
    }
    qInfo() << "Product information check passed";
    detectionStatusLabel->setText(tr("Detecting target directory access permissions..."));
    detectionProgressBar->setValue(60);

    const QString installPath = chosenInstallPath();
    qInfo() << "Checking write permission for install path:" << installPath;
    if (!checkInstallDirectory(installPath))
        return;

    detectionStatusLabel->setText(tr("Detection complete, ready to start installation..."));
    detectionProgressBar->setValue(100);
    qInfo() << "Detection completed successfully";
    // The number is copied, not raised, since the hand-over still belongs to this pass.
    const int run = m_detectionRun;
    QTimer::singleShot(kHandOverDelayMs, this, [this, run] { handOverToDownloads(run); });
}

// Both tests are needed. The number catches a cancelled pass when a new one has already brought
// the detection page back; the stage catches a page that was left without the number changing.
void MainWindow::handOverToDownloads(int detectionRun)
{
    if (detectionRun != m_detectionRun || m_currentStage != DetectionStage)
        return;
    progressDetailLabel->setVisible(true);
    speedLabel->setVisible(true);
    // Reset before the page is shown, so that the bar does not open with the value of an earlier
    // run.
    progressBar->setValue(0);
    switchToStage(ProgressStage);
    startProductDownloads();
}

// Tells three cases apart: a file is refused, an existing directory is tested, a missing one is
// created. Whenever the result is false, the error page is already up.
bool MainWindow::checkInstallDirectory(const QString &path)
{
    const QString retry = tr("Retry");
    const QString changeSettings = tr("Change Settings");
    const QString cancel = tr("Cancel");
    const QFileInfo info(path);
    // Tested first, because mkpath would fail on a file too, and the user would read that the path
    // does not exist.
    if (info.exists() && !info.isDir()) {
        qCritical() << "Install path is a file, not a directory:" << path;
        showErrorStage(tr("Invalid installation path"),
                       tr("The specified installation path is a file. Please choose a valid directory."),
                       retry, changeSettings, cancel);
        return false;
    }
    if (info.isDir()) {
        if (!SystemUtils::isDirectoryRenamable(path)) {
            qCritical() << "Parent directory is not writable:" << path;
            showErrorStage(
                tr("Insufficient permissions"),
                tr("No write permission for the installation directory. Please choose another location or "
                   "run with administrator privileges."),
                retry, changeSettings, cancel);
            return false;
        }
        return true;
    }
    // Created here for good: it stays whatever happens later.
    if (!QDir().mkpath(path)) {
        qCritical() << "Failed to create installation directory:" << path;
        showErrorStage(
            tr("Invalid installation path"),
            tr("The specified installation path does not exist and cannot be created. Please choose a "
               "valid directory."),
            retry, changeSettings, cancel);
        return false;
    }
    return true;
}

// Which programs count as related depends on whether Render and Launcher are selected, so changing
// the selection can change the outcome.
bool MainWindow::checkRunningProcesses()
{
    const QStringList running =
        SystemUtils::runningProductProcesses(renderProduct->isSelected(), launcherProduct->isSelected());
    if (running.isEmpty())
        return true;

    qCritical() << "Found running processes:" << running.join(QStringLiteral(", "));
    QString description = tr("The following related programs are running, please close them and try again:") +
                          QStringLiteral("  ");
    // Each name gets its own semicolon, the last one included: the names A and B give "A;B;" after
    // the two spaces.
    for (const QString &name : running)
        description += QStringLiteral("%1;").arg(name);
    showErrorStage(tr("Cannot continue installation"), description, tr("Retry"), tr("Cancel"), QString());
    return false;
}

// Passes when each selected product has its version. The products are taken in page order and the
// first one without a version is reported, so two missing answers still give one error page.
bool MainWindow::checkProductInformation()
{
    // Version answers that did not arrive after start-up are not asked for
    // again: the check keeps failing until the window is restarted.
    for (const Products::Product *product : Products::pageOrder()) {
        const ProductWidget *row = productRow(product->id);
        // A product that is not selected may lack its version without stopping the run.
        if (!row->isSelected() || row->versionKnown)
            continue;
        // A proxy that refused the queries is the reason, not the connection.
        showErrorStage(tr(product->infoFailedTitle), NetworkProxy::withRefusal(tr(product->infoFailedDescription)),
                       QString(), tr("Cancel"), QString());
        return false;
    }
    return true;
}

// Raising the number disarms whichever timer is pending, and clearing m_isInstalling lets the next
// click on Install through.
void MainWindow::onDetectionCancelClicked()
{
    ++m_detectionRun;
    m_isInstalling = false;
    switchToStage(OptionsStage);
}

// Only queues the queries; the rows are filled in by onVersionInfoReceived. A product skipped here
// must get its versionKnown in another way, or checkProductInformation stops a run that includes
// it.
void MainWindow::requestProductVersions()
{
    DownloadManager *downloader = windowDownloader();
    const QString region = AppEnvironment::region();
    qDebug() << "Requesting product versions - Environment:" << AppEnvironment::kEnvironmentLabel
             << "Region:" << region;
    for (const Products::Product *product : Products::pageOrder()) {
        if (!product->servedByService())
            continue;
        downloader->queueVersionQuery(InstallerRequest::latest(product->identifier, region));
    }
}

void MainWindow::onVersionInfoReceived(const QString &productName, const QString &version, qlonglong fileSize)
{
    const QString sizeText = formatFileSize(fileSize);
    const Products::Product *product = Products::findIn(productName);
    // A name that belongs to no known product leaves the rows untouched and shows up in the log
    // only.
    ProductWidget *row = product ? productRow(product->id) : nullptr;
    if (row) {
        row->versionKnown = true;
        row->setVersion(version);
        row->sizeLabel->setText(sizeText);
        row->describe();
    }
    qDebug() << "Updated version for" << productName << "to" << version << "size:" << sizeText;
}

// 1024 is the first value shown in KB, as "1.0 KB"; 500 gives "500.0 B".
QString MainWindow::formatFileSize(qint64 bytes)
{
    return DownloadFigures::formatFileSize(bytes);
}
