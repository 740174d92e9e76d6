/*
 * Runs the installers on a worker thread and shows how the run ends. startInstallationRun() hands
 * the downloaded files and the user's choices to an engine and starts its thread; the engine's
 * signals come back to the window as queued calls. onInstallFinished() then takes one of two
 * endings, onInstallCompleted() or endRunOnInstallerError(), and each reports the outcome, drops
 * the engine pointer, asks the thread to quit and picks the next page. m_installOutcome is 2 until
 * a result is known, then 0 for success or 1 for failure.
 */
#include "main_window.h"

#include "accessibility.h"
#include "analytics.h"
#include "app_environment.h"
#include "deploy_tool.h"
#include "high_contrast.h"
#include "page_styles.h"
#include "product_widget.h"

#include <QCheckBox>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const QString kErrorOptionStyle = QStringLiteral(
    "QPushButton {    background-color: @button;    color: @button-text;    border: none;    padding: 6px 15px;"
    "    border-radius: 4px;    font-size: 10pt;}"
    "QPushButton:hover {    background-color: @button-hover;}"
    "QPushButton:pressed {    background-color: @button-pressed;}");

// The installers are started as programs. On Windows any file may be; on
// Linux it takes the execute bit, which a download does not carry. The
// folder is the user's own, so the owner's bits are all that is needed.
void makeExecutable(const QString &filePath)
{
    // On Linux this replaces the whole permission set rather than adding the execute bit, so group
    // and others lose any access they had.
    QFile::setPermissions(filePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                        QFile::WriteUser | QFile::ExeUser);
}

} // namespace

void MainWindow::buildCompletionPage()
{
    auto *layout = new QVBoxLayout(completionPage);
    layout->setContentsMargins(40, 0, 40, 0);

    completionTitleLabel = new QLabel(tr("Installation Complete"), completionPage);
    completionPage->setAccessibleName(completionTitleLabel->text());
    completionTitleLabel->setAlignment(Qt::AlignLeft);
    PageStyles::apply(completionTitleLabel, PageStyles::kStageTitle);
    layout->addWidget(completionTitleLabel);

    auto *container = new QWidget(completionPage);
    // A layout of its own lets onInstallCompleted() empty and refill the list without touching the
    // title or the button row.
    installedProductsLayout = new QVBoxLayout(container);
    installedProductsLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 24);
    buttonRow->addStretch();
    runLauncherButton = new QPushButton(tr("Run ZorvLauncher"), completionPage);
    runLauncherButton->setFixedHeight(40);
    runLauncherButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    PageStyles::apply(runLauncherButton, 
        QStringLiteral("QPushButton {    background-color: @accent;    color: @button-text;    border-radius: 4px;  "
                       "  font-size: 12pt;"
                       "    font-weight: 600;    padding: 50 16px;    text-align: center;}"
                       "QPushButton:hover {    background-color: @accent-hover;}"
                       "QPushButton:pressed {    background-color: @accent-pressed;}"));
    buttonRow->addWidget(runLauncherButton);
    layout->addLayout(buttonRow);

    connect(runLauncherButton, &QPushButton::clicked, this, &MainWindow::runLauncher);
}

void MainWindow::buildErrorPage()
{
    auto *layout = new QVBoxLayout(errorPage);
    layout->setContentsMargins(40, 0, 40, 0);

    // The texts set in this method are placeholders; showErrorStage() replaces the title and the
    // description before it switches to the page.
    errorTitleLabel = new QLabel(tr("Error Title"), errorPage);
    PageStyles::apply(errorTitleLabel, QStringLiteral("font-size: 11pt; font-weight: bold;"));
    errorTitleLabel->setAlignment(Qt::AlignLeft);
    errorTitleLabel->setContentsMargins(0, 0, 0, 0);
    errorTitleLabel->setWordWrap(false);
    layout->addWidget(errorTitleLabel);

    errorDescriptionLabel = new QLabel(tr("Error Description"), errorPage);
    PageStyles::apply(errorDescriptionLabel, 
        QStringLiteral("font-size: 9pt; font-weight: 400; color:@text-secondary"));
    errorDescriptionLabel->setAlignment(Qt::AlignLeft);
    errorDescriptionLabel->setContentsMargins(0, 0, 0, 0);
    errorDescriptionLabel->setWordWrap(true);
    // Rich text when a description carries links; the others stay plain,
    // so that their line breaks show and nothing in a message is markup.
    errorDescriptionLabel->setTextFormat(Qt::AutoText);
    // The links carry keywords such as open_log, not addresses, so the label must not open them
    // itself; onErrorLinkActivated() resolves them.
    errorDescriptionLabel->setOpenExternalLinks(false);
    layout->addWidget(errorDescriptionLabel);
    layout->addStretch();

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    buttonRow->setContentsMargins(0, 0, 0, 24);
    buttonRow->addStretch();
    errorOptionButton1 = new QPushButton(tr("Option"), errorPage);
    errorOptionButton2 = new QPushButton(tr("Option"), errorPage);
    errorOptionButton3 = new QPushButton(tr("Option"), errorPage);
    for (QPushButton *button : {errorOptionButton1, errorOptionButton2, errorOptionButton3}) {
        // A button stays hidden until showErrorStage() gives it a text.
        button->hide();
        button->setFixedHeight(32);
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        PageStyles::apply(button, kErrorOptionStyle);
        buttonRow->addWidget(button);
    }
    layout->addLayout(buttonRow);

    connect(errorDescriptionLabel, &QLabel::linkActivated, this, &MainWindow::onErrorLinkActivated);
    connect(errorOptionButton1, &QPushButton::clicked, this, &MainWindow::onErrorOption1Clicked);
    connect(errorOptionButton2, &QPushButton::clicked, this, &MainWindow::onErrorOption2Clicked);
    connect(errorOptionButton3, &QPushButton::clicked, this, &MainWindow::onErrorOption3Clicked);
}

void MainWindow::startInstallationRun()
{
    // Until a result arrives the outcome stays 2, and onQuit() reports a run in that state as
    // cancelled.
    m_installOutcome = 2;
    // Checked before the engine and its thread exist, so that a refused run
    // leaves neither behind.
    if (m_downloadedFiles.isEmpty()) {
        qDebug() << "No deploy tool or downloaded files available";
        showErrorStage(tr("Installation Error"),
                       tr("No installation files available or deploy tool not initialized."), tr("Back"),
                       QString(), QString());
        return;
    }
    qDebug() << "Starting product installation with files:" << m_downloadedFiles;

    // The engine gets no parent, because Qt refuses to move an object that has one to another
    // thread. The thread object itself stays with the window.
    auto *engine = new DeployTool(AppEnvironment::region());
    auto *thread = new QThread(this);
    engine->installPath = chosenInstallPath();
    engine->workspacePath = m_workspacePath;
    // Every mode other than AllUsers counts as an installation for the current user.
    engine->isForCurrentUser = m_installMode != AllUsers;
    engine->agreeEula = agreementCheckBox->isChecked();
    engine->expectedMd5 = m_downloadedMd5;
    // A file whose key matches no product is made executable but not handed to the engine.
    for (auto it = m_downloadedFiles.cbegin(); it != m_downloadedFiles.cend(); ++it) {
        makeExecutable(it.value());
        if (const Products::Product *product = Products::findIn(it.key()))
            engine->installerPathSetting(product->id) = it.value();
    }
    // The settings are written above; from here on the engine belongs to its
    // thread and the window never touches it again.
    engine->moveToThread(thread);
    m_deployTool = engine;
    m_installThread = thread;

    connect(engine, &DeployTool::installStarted, this, &MainWindow::onInstallStarted);
    connect(engine, &DeployTool::installProgress, this, &MainWindow::onInstallProgress);
    // The run ends once, with the engine's result, which holds what
    // installCompleted and installError say (a crashed installer is reported
    // by both): the completed or error slot runs from that result alone.
    connect(engine, &DeployTool::finished, this, &MainWindow::onInstallFinished);
    // The thread emits started before its event loop runs. Queuing the call makes the installation
    // begin from inside that loop.
    connect(thread, &QThread::started, engine, &DeployTool::installSelectedProducts, Qt::QueuedConnection);
    // The thread object belongs to the window's thread and is deleted by the event loop there. The
    // engine is deleted in its own thread, which still carries out deferred deletions while it
    // finishes.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, engine, &QObject::deleteLater);
    // Both endings of a run emit stopInstallation. quit() only asks the event loop to end, which
    // happens once the engine's current slot has returned.
    connect(this, &MainWindow::stopInstallation, thread, &QThread::quit);

    downloadCancelButton->hide();
    speedLabel->clear();
    installCancelButton->show();
    installCancelButton->setEnabled(false);
    m_isInstalling = true;
    // This blocks only the title strip's button. Other ways to close the window, such as a
    // keyboard shortcut, reach closeEvent(), which refuses while m_isInstalling is set.
    closeButton->setEnabled(false);
    setProgressText(tr("Installing"), tr("Starting product installation..."));
    progressBar->setValue(0);
    qDebug() << "Starting installation with DeployTool - UI controls disabled";

    // A refused run has returned above, so it sends no start event.
    Analytics::track(QStringLiteral("A_setup_install_start"), installEventProperties());
    // Both endings read this timer for the duration they report.
    m_installTimer.start();
    thread->start();
}

void MainWindow::stopInstallationThread()
{
    // Only when the window goes away in the middle of a run: the engine's
    // thread must end before its QThread object is destroyed.
    if (!m_installThread)
        return;
    // quit() takes effect when the engine's slot returns to its event loop, so wait(), which has
    // no time limit here, blocks the window's thread until then.
    m_installThread->quit();
    m_installThread->wait();
}

void MainWindow::onInstallStarted(const QString &productName)
{
    qInfo() << "Prepare installation " << productName;
    m_isInstalling = true;
    setProgressText(tr("Prepare installation"), tr("Preparing to install %1...").arg(productName));
}

void MainWindow::onInstallProgress(const QString &productName, int progress)
{
    // Progress arrives as queued calls, so one may come in when another page is already shown; it
    // is then only logged.
    if (m_currentStage == ProgressStage) {
        progressBar->setValue(progress);
        // The two-argument arg() fills both places in one pass, so a "%2" inside a product name is
        // not taken for a placeholder. With progress 42 the text ends in "42%".
        setProgressText(tr("Installing"),
                        tr("Installing %1 - %2%").arg(productName, QString::number(progress)));
    }
    qDebug() << "Install progress:" << productName << progress << "%";
}

void MainWindow::onInstallCompleted(bool success)
{
    qInfo() << "Installation completed with status:" << (success ? "SUCCESS" : "FAILED");
    // Integer division drops the rest: 59999 ms are reported as 59 seconds.
    const qint64 seconds = m_installTimer.elapsed() / 1000;
    qInfo() << "Total installation time:" << seconds << "seconds";
    m_isInstalling = false;
    closeButton->setEnabled(true);
    // The values 0 and 1 select "done" and "error" in sendInstallResult(). Being other than 2,
    // they also keep onQuit() from sending a second result.
    m_installOutcome = success ? 0 : 1;
    sendInstallResult(m_installOutcome, seconds);
    // Only the pointer is dropped here. The engine is deleted when its thread finishes, which the
    // signal below sets off.
    m_deployTool = nullptr;
    emit stopInstallation();

    if (!success) {
        qCritical() << "Showing error stage due to installation failure";
        // Only the second button gets a text, so the page shows that one alone; with "Cancel" on
        // it, onErrorOption2Clicked() closes the window.
        showErrorStage(
            tr("Installation Failed"),
            tr("Choose to <a href=\"open_log\" style=\"color: rgba(255, 255, 255, 0.8); text-decoration: "
               "underline;\">check the installation log </a> or <a href=\"contact_us\" style=\"color: "
               "rgba(255, 255, 255, 0.8); text-decoration: underline;\">contact us</a>"),
            QString(), tr("Cancel"), QString());
        return;
    }

    qInfo() << "Showing completion stage";
    switchToStage(CompletionStage);
    // Clears the rows of an earlier successful run; takeAt(0) returns null once the layout is
    // empty. Deleting a layout item does not delete its widget, so a row lives on without a parent
    // and can be added again below.
    while (QLayoutItem *item = installedProductsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->setParent(nullptr);
        delete item;
    }
    // The rows move from the options page and show without their check box.
    for (const Products::Product *product : Products::pageOrder()) {
        ProductWidget *row = productRow(product->id);
        if (row->isSelected()) {
            row->checkBox->hide();
            installedProductsLayout->addWidget(row);
        }
    }
}

// Chooses the single ending of a run, in the order success, a process error that can be named, any
// other failure.
void MainWindow::onInstallFinished(const DeployResult &result)
{
    if (result.success) {
        onInstallCompleted(true);
        return;
    }
    // An installer process that reported an error (it could not be started,
    // it crashed) gets the page that names it and offers a new try.
    if (const ProductResult *product = result.productWithProcessError()) {
        endRunOnInstallerError(product->name, product->processError, product->processErrorReason);
        return;
    }
    // No installer process error is known, so the general failure page points the user to the log
    // instead of naming a product.
    onInstallCompleted(false);
}

// The same ending for a caller without a reason to give: the empty string leaves out the reason's
// log lines and its line on the page.
void MainWindow::onInstallError(const QString &productName, const QString &errorMessage)
{
    endRunOnInstallerError(productName, errorMessage, QString());
}

// Ends a failed run like onInstallCompleted(false), with the same outcome value and the same order
// of steps: report, drop the engine, stop the thread. It differs in the page, which names the
// product and offers a retry.
void MainWindow::endRunOnInstallerError(const QString &productName, const QString &errorMessage,
                                        const QString &reason)
{
    qCritical() << "Installation error for" << productName << ":" << errorMessage;
    if (!reason.isEmpty())
        qCritical() << "Reason:" << reason;
    const qint64 seconds = m_installTimer.elapsed() / 1000;
    qInfo() << "Total installation time before error:" << seconds << "seconds";
    m_installOutcome = 1;
    sendInstallResult(1, seconds);
    m_isInstalling = false;
    m_deployTool = nullptr;
    emit stopInstallation();
    installCancelButton->show();
    // Together with the next line this lifts the lock that startInstallationRun() put on both
    // buttons.
    installCancelButton->setEnabled(true);
    closeButton->setEnabled(true);
    qDebug() << "Installation error for" << productName << ":" << errorMessage;
    if (!reason.isEmpty())
        qDebug() << "Reason:" << reason;
    // The error names only a number; why it happened goes on a line of its own.
    QString description = tr("Failed to install %1:\n%2").arg(productName, errorMessage);
    if (!reason.isEmpty())
        description += QLatin1Char('\n') + reason;
    // The click handlers act on these texts: "Retry" returns to detection, "Back to Settings"
    // falls through to the options page, and "Cancel" closes the window.
    showErrorStage(tr("Installation Error"), description, tr("Retry"), tr("Back to Settings"), tr("Cancel"));
}

void MainWindow::showErrorStage(const QString &title, const QString &description, const QString &option1,
                                const QString &option2, const QString &option3)
{
    errorTitleLabel->setText(title);
    // Only the label gets the adapted text. The link test and the accessible description below
    // work on the description as it was passed in.
    errorDescriptionLabel->setText(HighContrast::richTextForDisplay(description));
    // Its links are reached with Tab; a description without links is no
    // stop (and is laid out as before, as a plain label).
    errorDescriptionLabel->setTextInteractionFlags(
        Qt::mightBeRichText(description) ? Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard
                                         : Qt::LinksAccessibleByMouse);
    errorPage->setAccessibleName(title);
    errorPage->setAccessibleDescription(Accessibility::plainText(description));
    // Texts and buttons are paired by position. The refused run passes "Back" and two empty
    // strings, which leaves just the first button on the page.
    const std::pair<QPushButton *, QString> options[] = {
        {errorOptionButton1, option1}, {errorOptionButton2, option2}, {errorOptionButton3, option3}};
    for (const auto &[button, text] : options) {
        // An empty option only hides its button; the old text stays unseen.
        if (text.isEmpty()) {
            button->hide();
        } else {
            button->setText(text);
            button->show();
        }
    }
    // Comes after the texts and buttons are set, because switchToStage() announces the page and
    // starts fitting the window to its content.
    switchToStage(ErrorStage);
    Accessibility::announceAlert(errorPage);
}

void MainWindow::onErrorOption1Clicked()
{
    // One button serves several pages, so its meaning is read from the text it shows. Both places
    // must translate the same source string: if only one were reworded, the click would fall
    // through to the options page.
    if (errorOptionButton1->text() == tr("Retry")) {
        enterDetectionStage();
        return;
    }
    m_isInstalling = false;
    switchToStage(OptionsStage);
}

void MainWindow::onErrorOption2Clicked()
{
    if (errorOptionButton2->text() == tr("Cancel")) {
        // close() goes through closeEvent(), which refuses while m_isInstalling is set; both
        // endings of a run clear the flag before they show this page.
        close();
        return;
    }
    m_isInstalling = false;
    switchToStage(OptionsStage);
}

void MainWindow::onErrorOption3Clicked()
{
    const QString text = errorOptionButton3->text();
    // This button also closes the window on "Exit", which the second one does not check for.
    if (text == tr("Cancel") || text == tr("Exit")) {
        close();
        return;
    }
    m_isInstalling = false;
    switchToStage(OptionsStage);
}

void MainWindow::onErrorLinkActivated(const QString &link)
{
    // The link is the href written in the description, compared exactly; an unknown one does
    // nothing.
    if (link == QLatin1String("open_log")) {
        // fromLocalFile() makes a file URL of the path. Parsed as a plain URL, a Windows path
        // would have its drive letter taken for the scheme.
        QDesktopServices::openUrl(QUrl::fromLocalFile(SystemUtils::defaultLogDirectory()));
    } else if (link == QLatin1String("contact_us")) {
        QDesktopServices::openUrl(QUrl(AppEnvironment::contactUsUrl()));
    }
}

void MainWindow::runLauncher()
{
    QString path;
    if (SystemUtils::findInstalledLauncher(&path)) {
        qInfo() << "Launcher path: " << path;
        if (SystemUtils::launchDetached(path))
            qInfo() << "Launcher started successfully.";
        else
            qCritical() << "Failed to start launcher! path:" << path;
    } else {
        qCritical() << "Launcher installation failed! path:" << path;
    }
    // The window closes in each case; whether the launcher was found and started is told only in
    // the log.
    close();
}

// Returns to the options page after cancelling downloads. It does not signal the install thread
// itself; startInstallationRun() disables installCancelButton for the length of a run.
void MainWindow::cancelInstallation()
{
    if (m_isDownloading)
        cancelAllDownloads();
    cleanupTempDownloads();
    m_isInstalling = false;
    // Leaves no stale run texts on the progress page for the next visit.
    setProgressText(tr("Installation Cancelled"), tr("Installation has been cancelled."));
    switchToStage(OptionsStage);
}

// The start and the result event both build on this map, so they share its keys. The values are
// read anew at each call, from the rows' selection and the install mode of that moment.
QVariantMap MainWindow::installEventProperties() const
{
    QStringList products;
    for (const Products::Product *product : Products::pageOrder()) {
        // The words follow the page order and are joined with commas: two selected products give
        // "a,b", none gives an empty string.
        if (productRow(product->id)->isSelected())
            products << product->usageWord;
    }
    return {
        {QStringLiteral("install_status"),
         SystemUtils::isFirstInstall() ? QStringLiteral("first") : QStringLiteral("reinstall")},
        {QStringLiteral("install_options"),
         m_installMode == AllUsers ? QStringLiteral("all_users") : QStringLiteral("current_user")},
        {QStringLiteral("product"), products.join(QLatin1Char(','))},
    };
}

void MainWindow::sendInstallResult(int outcome, qint64 durationSeconds)
{
    // Indexed by the outcome, so the order must match the values of m_installOutcome: 0 done, 1
    // error, 2 cancel.
    static const char *const statuses[] = {"done", "error", "cancel"};
    QVariantMap properties = installEventProperties();
    properties.insert(QStringLiteral("source"), QStringLiteral("setup"));
    // Clamping keeps the index inside the table: -1 would read as "done" and 5 as "cancel".
    properties.insert(QStringLiteral("status"), QLatin1String(statuses[qBound(0, outcome, 2)]));
    properties.insert(QStringLiteral("duration"), QVariant::fromValue<qint64>(durationSeconds));
    Analytics::track(QStringLiteral("A_setup_install_result"), properties);
}
