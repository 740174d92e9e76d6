#pragma once

#include "deploy_result.h"
#include "product_table.h"
#include "system_utils.h"

#include <QElapsedTimer>
#include <QFont>
#include <QMainWindow>
#include <QHash>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class DeployTool;
class DownloadManager;
class FocusRing;
class IconTextButton;
class ProductWidget;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QScreen;
class QThread;
class QToolButton;
class QVBoxLayout;

// The pages of the window; the value is also the number that is logged.
enum InstallStage {
    OptionsStage = 0,
    DetectionStage = 1,
    ProgressStage = 2,
    CompletionStage = 3,
    ErrorStage = 4,
};

enum InstallMode {
    CurrentUser = 0,
    AllUsers = 1,
};

// The frameless installer window. The shell (chrome, stage switch, geometry,
// dragging, closing, screen changes) lives in main_window.cpp; each page has
// a source of its own: options_page.cpp, detection_stage.cpp,
// download_stage.cpp and install_stage.cpp; the keyboard and screen readers
// are served by main_window_access.cpp.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

signals:
    void startInstallation();
    void stopInstallation();

private slots:
    void onInstallClicked();
    void onBrowseInstallPath();
    void onBrowseWorkspacePath();
    void onProductSelectionChanged();
    void onInstallProgress(const QString &productName, int progress);
    void onInstallStarted(const QString &productName);
    void onInstallCompleted(bool success);
    void onInstallError(const QString &productName, const QString &errorMessage);
    // The engine's one report of the run's end: the result event, the end of
    // its thread and the page are all taken from its result.
    void onInstallFinished(const DeployResult &result);
    void onCustomButtonClicked();
    void onMinimizeClicked();
    void onCloseClicked();
    void onSelectAllUsersToggled();
    void onSelectCurrentUserToggled();
    void onInstallPathChanged();
    void onWorkspacePathChanged();
    void onInstallPathEditedByUser();
    void onWorkspacePathEditedByUser();
    void onErrorOption1Clicked();
    void onErrorOption2Clicked();
    void onErrorOption3Clicked();
    void onDetectionCancelClicked();
    void onDownloadStarted(const QString &fileName, qlonglong totalSize);
    void onDownloadProgress(int percentage, qlonglong bytesReceived, qlonglong bytesTotal);
    void onDownloadSpeedChanged(qlonglong bytesPerSecond);
    void onDownloadFinished(const QString &filePath, bool success);
    void onDownloadError(const QString &errorMessage);
    void onApiRequestStarted();
    void onApiRequestFinished(bool success);
    void onApiError(const QString &errorMessage);
    void onVerificationStarted();
    void onVerificationFinished(bool success);
    void onVersionInfoReceived(const QString &productName, const QString &version, qlonglong fileSize);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend struct MainWindowProbe; // tests/ui

    // Shell (main_window.cpp)
    DownloadManager *windowDownloader();
    void buildChrome();
    void switchToStage(InstallStage stage);
    void updateWindowSize(bool immediate);
    void animateToContentHeight();
    int contentHeight();
    void fitOptionsPageForMessages();
    void animateGeometryTo(const QRect &target);
    void onScreenChanged(QScreen *screen);
    void onLogicalDpiChanged(qreal dpi);
    void refreshImages();
    void onQuit();

    // Keyboard and screen readers (main_window_access.cpp)
    void setUpKeyboardAndReaders();
    void focusPage();
    QPushButton *mainButton() const;
    void pressMainButton();

    // Options page (options_page.cpp)
    void buildOptionsPage();
    void buildProductList(QVBoxLayout *pageLayout);
    void buildAgreementRow(QVBoxLayout *pageLayout);
    // The row of a product (renderProduct for the Render, ...).
    ProductWidget *&productRow(Products::Id product);
    ProductWidget *productRow(Products::Id product) const;
    bool anyProductSelected() const;
    void setUpPathEdit(QLineEdit *edit);
    // The colour of the page's glyphs in high contrast.
    QColor glyphColor() const;
    void updateInstallButtonState();
    void showInstallPathMessage(PathCheckResult result);
    void showWorkspacePathMessage(PathCheckResult result);
    void shakeWidget(QWidget *widget);

    // Detection stage (detection_stage.cpp)
    void buildDetectionPage();
    void enterDetectionStage();
    void runEnvironmentDetection();
    bool checkRunningProcesses();
    bool checkProductInformation();
    bool checkInstallDirectory(const QString &path);
    void handOverToDownloads(int detectionRun);
    void requestProductVersions();
    QString formatFileSize(qint64 bytes);
    QString chosenInstallPath() const;

    // Downloads (download_stage.cpp)
    void buildProgressPage();
    void startProductDownloads();
    void startParallelDownloads(const QStringList &products);
    void onProductDownloadFinished(const QString &product, const QString &filePath, bool success);
    void checkAllDownloadsComplete();
    void updateOverallProgress();
    void cancelAllDownloads();
    void onDownloadCancelClicked();
    void releaseProductDownloaders();
    void cleanupTempDownloads();
    QString downloadDirectory() const;
    void setProgressText(const QString &title, const QString &detail);

    // Installation, completion and error pages (install_stage.cpp)
    void buildCompletionPage();
    void buildErrorPage();
    void startInstallationRun();
    void showErrorStage(const QString &title, const QString &description, const QString &option1,
                        const QString &option2, const QString &option3);
    void onErrorLinkActivated(const QString &link);
    void runLauncher();
    void cancelInstallation();
    void sendInstallResult(int outcome, qint64 durationSeconds);
    QVariantMap installEventProperties() const;
    void stopInstallationThread();
    // onInstallError with the reason the engine gave for the error, if any.
    void endRunOnInstallerError(const QString &productName, const QString &errorMessage, const QString &reason);

    // Window state shared by every page.
    InstallStage m_currentStage = OptionsStage;
    InstallMode m_installMode = CurrentUser;
    QString m_currentUserInstallPath;
    QString m_allUsersInstallPath;
    QString m_workspacePath;
    bool m_workspaceEditable = true;
    bool m_currentUserPathEdited = false;
    bool m_allUsersPathEdited = false;
    PathCheckResult m_installPathStatus = PathCheckResult::Ok;
    PathCheckResult m_workspacePathStatus = PathCheckResult::Ok;
    bool m_customExpanded = false;
    // The options page grew for a path message; it shrinks when none is left.
    bool m_roomForMessage = false;
    bool m_isInstalling = false;
    bool m_isDownloading = false;
    // Only set while a run is under way; the engine deletes itself with its
    // thread once the run has ended.
    DeployTool *m_deployTool = nullptr;
    QPointer<QThread> m_installThread;
    // 0 done, 1 error, 2 not finished: the usage event sent at exit.
    int m_installOutcome = 2;
    QElapsedTimer m_installTimer;
    // Counts the entries into the detection stage; a scheduled detection
    // step from an earlier entry finds another number and does nothing.
    int m_detectionRun = 0;
    bool m_dragging = false;
    QPoint m_dragOffset;
    QFont m_titleFont;

    // Download bookkeeping.
    QStringList m_downloadProducts;
    QStringList m_completedProducts;
    QStringList m_failedProducts;
    QMap<QString, DownloadManager *> m_productDownloaders;
    QMap<QString, QString> m_downloadedFiles;
    // The digest the service announced for each downloaded file, by path: the
    // engine checks it again on the copy it runs.
    QHash<QString, QString> m_downloadedMd5;

    DownloadManager *m_downloadManager = nullptr;
    QPropertyAnimation *m_geometryAnimation = nullptr;
    FocusRing *m_focusRing = nullptr;

    // Chrome and pages.
    QPushButton *minimizeButton = nullptr;
    QPushButton *closeButton = nullptr;
    QWidget *optionsPage = nullptr;
    QWidget *detectionPage = nullptr;
    QWidget *progressPage = nullptr;
    QWidget *completionPage = nullptr;
    QWidget *errorPage = nullptr;

    // Options page.
    QLabel *titleLabel = nullptr;
    QToolButton *customToggleButton = nullptr;
    QLineEdit *installPathEdit = nullptr;
    QPushButton *installBrowseButton = nullptr;
    QLabel *installPathMessageLabel = nullptr;
    QWidget *customSection = nullptr;
    QLineEdit *workspacePathEdit = nullptr;
    QPushButton *workspaceBrowseButton = nullptr;
    QLabel *workspacePathMessageLabel = nullptr;
    IconTextButton *currentUserButton = nullptr;
    IconTextButton *allUsersButton = nullptr;
    QWidget *productList = nullptr;
    ProductWidget *renderProduct = nullptr;
    ProductWidget *liteProduct = nullptr;
    ProductWidget *launcherProduct = nullptr;
    QGroupBox *agreementBox = nullptr;
    QCheckBox *agreementCheckBox = nullptr;
    QLabel *agreementLabel = nullptr;
    QPushButton *installButton = nullptr;

    // Detection page.
    QLabel *detectionStatusLabel = nullptr;
    QProgressBar *detectionProgressBar = nullptr;
    QPushButton *detectionCancelButton = nullptr;

    // Progress page.
    QLabel *progressTitleLabel = nullptr;
    QLabel *progressDetailLabel = nullptr;
    QLabel *speedLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *downloadCancelButton = nullptr;
    QPushButton *installCancelButton = nullptr;

    // Completion and error pages.
    QLabel *completionTitleLabel = nullptr;
    QVBoxLayout *installedProductsLayout = nullptr;
    QPushButton *runLauncherButton = nullptr;
    QLabel *errorTitleLabel = nullptr;
    QLabel *errorDescriptionLabel = nullptr;
    QPushButton *errorOptionButton1 = nullptr;
    QPushButton *errorOptionButton2 = nullptr;
    QPushButton *errorOptionButton3 = nullptr;
};
