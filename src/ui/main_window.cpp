#include "main_window.h"

#include "accessibility.h"
#include "app_environment.h"
#include "download_manager.h"
#include "high_contrast.h"
#include "icon_text_button.h"
#include "page_styles.h"
#include "product_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Process-wide on purpose: the screen-change connection is made for the
// first window handle only.
bool s_screenChangeConnected = false;

constexpr int kTitleStripHeight = 32;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    qInfo() << "MainWindow constructor started";

    m_isDownloading = false;
    m_installMode = CurrentUser;
    m_currentUserInstallPath = SystemUtils::defaultInstallPath(true, AppEnvironment::productDisplayName());
    m_allUsersInstallPath = SystemUtils::defaultInstallPath(false, AppEnvironment::productDisplayName());
    bool workspaceIsDefault = true;
    m_workspacePath = SystemUtils::workspacePath(&workspaceIsDefault);
    m_workspaceEditable = workspaceIsDefault;

    m_geometryAnimation = new QPropertyAnimation(this, "geometry", this);
    m_geometryAnimation->setDuration(300);
    m_geometryAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_installOutcome = 2;

    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::onQuit);
    connect(this, &MainWindow::startInstallation, this, &MainWindow::startInstallationRun, Qt::DirectConnection);

    // The window's own look comes before its children: a style sheet set on
    // a parent afterwards is pushed down at once to every child already
    // there, hidden pages included.
    setWindowTitle(tr("Zorv Installer"));
    setMinimumSize(500, 164);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    // Together with the 8 px radius this gives the window its rounded corners.
    // In high contrast the window is filled with the system's colour instead.
    if (!HighContrast::isOn())
        setAttribute(Qt::WA_TranslucentBackground);
    PageStyles::apply(this, QStringLiteral("QMainWindow {    background-color: @page;    border-radius: 8px;}"
                                 "QMainWindow::centralWidget {    background-color: @page;    border-radius: 8px;    color: @text;}"));

    buildChrome();

    qDebug() << "Zorv Deploy Tool Version:" << QCoreApplication::applicationVersion();
    qDebug() << "Environment:" << AppEnvironment::kEnvironmentLabel << "-> Region:" << AppEnvironment::region();

    connect(installPathEdit, &QLineEdit::editingFinished, this, &MainWindow::onInstallPathChanged);
    connect(workspacePathEdit, &QLineEdit::editingFinished, this, &MainWindow::onWorkspacePathChanged);
    connect(installPathEdit, &QLineEdit::textEdited, this, &MainWindow::onInstallPathEditedByUser);
    connect(workspacePathEdit, &QLineEdit::textEdited, this, &MainWindow::onWorkspacePathEditedByUser);

    m_isInstalling = false;
    switchToStage(OptionsStage);
    // Report a locked workspace or an unusable default path as soon as the
    // window shows.
    onWorkspacePathChanged();
    onInstallPathChanged();

    qInfo() << "MainWindow initialization completed";
    qInfo() << "Initial stage:" << static_cast<int>(m_currentStage) << ", Install mode:" << static_cast<int>(m_installMode);
}

MainWindow::~MainWindow()
{
    qInfo() << "MainWindow destructor called";
    stopInstallationThread();
}

DownloadManager *MainWindow::windowDownloader()
{
    // Made on first use, after the window is up: the first network manager
    // of the process sets up Qt's network layer (network_access.cpp), which
    // the first screen does not need.
    if (m_downloadManager)
        return m_downloadManager;
    m_downloadManager = new DownloadManager(this);
    connect(m_downloadManager, &DownloadManager::downloadStarted, this, &MainWindow::onDownloadStarted);
    connect(m_downloadManager, &DownloadManager::downloadProgress, this, &MainWindow::onDownloadProgress);
    connect(m_downloadManager, &DownloadManager::downloadSpeedChanged, this, &MainWindow::onDownloadSpeedChanged);
    connect(m_downloadManager, &DownloadManager::downloadFinished, this, &MainWindow::onDownloadFinished);
    connect(m_downloadManager, &DownloadManager::downloadError, this, &MainWindow::onDownloadError);
    connect(m_downloadManager, &DownloadManager::apiRequestStarted, this, &MainWindow::onApiRequestStarted);
    connect(m_downloadManager, &DownloadManager::apiRequestFinished, this, &MainWindow::onApiRequestFinished);
    connect(m_downloadManager, &DownloadManager::apiError, this, &MainWindow::onApiError);
    connect(m_downloadManager, &DownloadManager::verificationStarted, this, &MainWindow::onVerificationStarted);
    connect(m_downloadManager, &DownloadManager::verificationFinished, this, &MainWindow::onVerificationFinished);
    connect(m_downloadManager, &DownloadManager::versionInfoReceived, this, &MainWindow::onVersionInfoReceived);
    return m_downloadManager;
}

void MainWindow::buildChrome()
{
    // Registered from the resource's own bytes where they are stored plain:
    // reading the whole file first would copy, and touch, 800 KB of which
    // the font database needs a few tables.
    const QResource fontResource(QStringLiteral(":/res/Inter-V.ttf"));
    const int fontId = fontResource.isValid() && fontResource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char *>(fontResource.data()), int(fontResource.size())))
                           : QFontDatabase::addApplicationFont(QStringLiteral(":/res/Inter-V.ttf"));
    if (fontId == -1) {
        qCritical() << "Failed to load the font.";
    } else {
        const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
        if (!families.isEmpty()) {
            m_titleFont = QFont(families.first());
            m_titleFont.setStyleStrategy(QFont::PreferAntialias);
            m_titleFont.setPointSize(10);
            QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei")));
        }
    }

    auto *central = new QWidget(this);
    // No selector: every child inherits the dark background and white text.
    PageStyles::apply(central, QStringLiteral("background-color: @page; border-radius: 8px; color: @page-text; "));
    setCentralWidget(central);
    auto *mainLayout = new QVBoxLayout(central);
    mainLayout->setContentsMargins(0, 0, 0, 0);

    auto *titleStrip = new QHBoxLayout;
    titleStrip->setSpacing(0);
    titleStrip->setContentsMargins(0, 0, 0, 0);
    titleStrip->addStretch();

    minimizeButton = new QPushButton(central);
    minimizeButton->setFixedSize(32, 32);
    PageStyles::apply(minimizeButton, QStringLiteral(
        "QPushButton {    background-image: url(:/res/minimize.png);    background-repeat: no-repeat;"
        "    background-position: center;    border: none;    border-radius: 0px;    padding: 0;    margin: 0;}"
        "QPushButton:hover {    background-color: @title-button-hover;}"));
    connect(minimizeButton, &QPushButton::clicked, this, &MainWindow::onMinimizeClicked);
    titleStrip->addWidget(minimizeButton);

    closeButton = new QPushButton(central);
    closeButton->setFixedSize(32, 32);
    closeButton->setContentsMargins(0, 0, 0, 0);
    // The top-right corner follows the window's rounded corner.
    PageStyles::apply(closeButton, QStringLiteral(
        "QPushButton {    background-image: url(:/res/close.png);    background-repeat: no-repeat;"
        "    background-position: center;    border: 0px solid;    padding: 0;    margin: 0;    border-radius: 0px;"
        "    border-top-right-radius: 8px}"
        "QPushButton:hover {    background-color: @close-hover;}"));
    connect(closeButton, &QPushButton::clicked, this, &MainWindow::onCloseClicked);
    titleStrip->addWidget(closeButton);
    if (HighContrast::isOn()) {
        // The glyphs are white images behind the buttons; in high contrast
        // they are drawn in the palette's colour as the buttons' icons.
        const QColor glyph = palette().color(QPalette::ButtonText);
        minimizeButton->setIcon(HighContrast::icon(QStringLiteral(":/res/minimize.png"), glyph));
        closeButton->setIcon(HighContrast::icon(QStringLiteral(":/res/close.png"), glyph));
        for (QPushButton *button : {minimizeButton, closeButton})
            button->setIconSize(QSize(32, 32));
    }
    mainLayout->addLayout(titleStrip);

    optionsPage = new QWidget(central);
    detectionPage = new QWidget(central);
    progressPage = new QWidget(central);
    completionPage = new QWidget(central);
    errorPage = new QWidget(central);
    for (QWidget *page : {optionsPage, detectionPage, progressPage, completionPage, errorPage}) {
        mainLayout->addWidget(page);
        page->hide();
    }

    buildOptionsPage();
    buildDetectionPage();
    buildProgressPage();
    buildCompletionPage();
    buildErrorPage();
    setUpKeyboardAndReaders();
}

void MainWindow::switchToStage(InstallStage stage)
{
    m_currentStage = stage;
    QWidget *const pages[] = {optionsPage, detectionPage, progressPage, completionPage, errorPage};
    for (QWidget *page : pages)
        page->hide();
    const int index = static_cast<int>(stage);
    if (index >= 0 && index < 5) {
        pages[index]->show();
        // A keyboard user goes on on the new page; a reader says its title.
        focusPage();
        Accessibility::announceName(pages[index]);
    }
    updateWindowSize(false);
}

void MainWindow::updateWindowSize(bool immediate)
{
    qInfo() << "Update Window Size";
    updateGeometry();
    if (!immediate) {
        // Lets the layouts settle on the new page before the height is read.
        QTimer::singleShot(10, this, &MainWindow::animateToContentHeight);
        return;
    }
    resize(width(), contentHeight());
}

int MainWindow::contentHeight()
{
    // A page that just changed may still have layout requests queued, one
    // level of widgets at a time; the height must come from the new layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return qMax(sizeHint().height(), minimumSize().height());
}

void MainWindow::animateToContentHeight()
{
    qInfo() << "Updating window size with animation";
    QRect target(geometry().topLeft(), QSize(width(), contentHeight()));
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        if (target.bottom() > available.bottom())
            target.moveBottom(available.bottom() - 1);
    }
    animateGeometryTo(target);
}

void MainWindow::fitOptionsPageForMessages()
{
    if (m_currentStage != OptionsStage)
        return;
    const auto showsMessage = [](const QLabel *label) { return label->isVisible() && !label->text().isEmpty(); };
    if (!showsMessage(installPathMessageLabel) && !showsMessage(workspacePathMessageLabel)) {
        // The room a message took is given back when it goes. The layouts
        // learn of the hidden label only as their requests travel up, so the
        // ordinary animated fit, which waits for them, does it.
        if (m_roomForMessage) {
            m_roomForMessage = false;
            updateWindowSize(false);
        }
        return;
    }
    m_roomForMessage = true;
    QRect target = geometry();
    target.setHeight(qMax(contentHeight(), m_customExpanded ? 500 : 448));
    animateGeometryTo(target);
}

void MainWindow::animateGeometryTo(const QRect &target)
{
    if (m_geometryAnimation->state() == QAbstractAnimation::Running)
        m_geometryAnimation->stop();
    m_geometryAnimation->setStartValue(geometry());
    m_geometryAnimation->setEndValue(target);
    m_geometryAnimation->start();
}

void MainWindow::onMinimizeClicked()
{
    showMinimized();
}

void MainWindow::onCloseClicked()
{
    close();
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (QRect(0, 0, width(), kTitleStripHeight).contains(event->pos())) {
        m_dragging = true;
        m_dragOffset = event->globalPos() - frameGeometry().topLeft();
    } else {
        // Taking the focus makes a path field emit editingFinished, which
        // runs its check.
        setFocus(Qt::OtherFocusReason);
    }
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && m_dragging) {
        move(event->globalPos() - m_dragOffset);
        event->accept();
    }
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        event->accept();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A question runs an event loop of its own: while it waits, the downloads
    // may end and the installation start. The state is read again after the
    // answer, and a started installation is never cut.
    if (m_isDownloading && !m_isInstalling) {
        const auto answer = PageStyles::showMessage(
            this, QMessageBox::Question, tr("Download In Progress"),
            tr("Download is currently in progress. Do you want to cancel and exit?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    if (m_isInstalling) {
        PageStyles::showMessage(this, QMessageBox::Information, tr("Installation In Progress"),
                                tr("Installation is currently in progress. Please wait for it to complete."),
                                QMessageBox::Ok);
        event->ignore();
        return;
    }
    if (m_isDownloading)
        cancelAllDownloads();
    else
        cleanupTempDownloads();
    event->accept();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (s_screenChangeConnected || !windowHandle())
        return;
    if (connect(windowHandle(), &QWindow::screenChanged, this, &MainWindow::onScreenChanged)) {
        s_screenChangeConnected = true;
        qInfo() << "Screen changed signal connected";
    } else {
        qCritical() << "Failed to connect screenChanged signal";
    }
}

void MainWindow::onScreenChanged(QScreen *screen)
{
    if (!screen)
        return;
    // Unique, so moving back and forth between screens does not stack handlers.
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &MainWindow::onLogicalDpiChanged, Qt::UniqueConnection);
    qDebug() << "Screen changed to DPI:" << screen->logicalDotsPerInch();
    QTimer::singleShot(50, this, [this] {
        qInfo() << "Adjusting window size after screen change";
        refreshImages();
        updateWindowSize(true);
    });
}

void MainWindow::onLogicalDpiChanged(qreal dpi)
{
    qDebug() << "DPI changed to:" << dpi;
    QTimer::singleShot(200, this, [this] {
        qInfo() << "Adjusting window size after screen change";
        refreshImages();
        updateWindowSize(true);
    });
}

void MainWindow::refreshImages()
{
    // Icons and style sheets pick their images for each display themselves;
    // the pixmaps of labels were made for the display the window was on.
    for (ProductWidget *row : {renderProduct, liteProduct, launcherProduct})
        row->refreshImages();
    currentUserButton->refreshImage();
    allUsersButton->refreshImage();
}

void MainWindow::onQuit()
{
    if (m_installOutcome != 2)
        return;
    sendInstallResult(2, 0);

    // Gives the result event's request time to leave before the application
    // goes on quitting. The timer only wakes the wait; it never busy-loops.
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setSingleShot(true);
    while (clock.elapsed() < 200) {
        wake.start(int(200 - clock.elapsed()));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}
