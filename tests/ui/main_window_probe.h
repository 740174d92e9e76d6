/*
 * Lets tests read and drive the main window's private members through a single reference, with no
 * state of its own. Getters look at the window at the moment of the call, so they can be polled
 * inside a wait. Setters and forwarded methods act on the window directly, without the user event
 * that would normally lead there. The widget pointers are the window's own, so a click on one runs
 * the real connections.
 */
#pragma once

#include "main_window.h"

// Reaches the window's private state for the tests; the window names it as a
// friend.
struct MainWindowProbe
{
    // The window must outlive the probe. A const probe can still change the window, since const
    // does not reach through a reference.
    MainWindow &w;

    InstallStage stage() const { return w.m_currentStage; }
    InstallMode mode() const { return w.m_installMode; }
    // The stored path, not the text in the field. It follows the field once onInstallPathChanged
    // has run, and then includes the product folder.
    QString currentUserInstallPath() const { return w.m_currentUserInstallPath; }
    QString allUsersInstallPath() const { return w.m_allUsersInstallPath; }
    QString workspacePath() const { return w.m_workspacePath; }
    bool workspaceEditable() const { return w.m_workspaceEditable; }
    bool currentUserPathEdited() const { return w.m_currentUserPathEdited; }
    bool allUsersPathEdited() const { return w.m_allUsersPathEdited; }
    PathCheckResult installPathStatus() const { return w.m_installPathStatus; }
    PathCheckResult workspacePathStatus() const { return w.m_workspacePathStatus; }
    bool customExpanded() const { return w.m_customExpanded; }
    bool dragging() const { return w.m_dragging; }
    int installOutcome() const { return w.m_installOutcome; }

    // Sets the flag alone and starts nothing, which is enough to test how the window guards
    // against a second click.
    void setInstalling(bool on) { w.m_isInstalling = on; }
    void setDownloading(bool on) { w.m_isDownloading = on; }
    void setInstallOutcome(int outcome) { w.m_installOutcome = outcome; }

    QWidget *page(InstallStage stage) const
    {
        // Indexed by the value of InstallStage, so the order here must follow the enum from 0 on.
        // A stage added there needs its page at the same position.
        QWidget *const pages[] = {w.optionsPage, w.detectionPage, w.progressPage, w.completionPage, w.errorPage};
        return pages[stage];
    }

    void switchToStage(InstallStage stage) { w.switchToStage(stage); }
    void updateWindowSize(bool immediate) { w.updateWindowSize(immediate); }
    void shakeWidget(QWidget *widget) { w.shakeWidget(widget); }
    void onScreenChanged(QScreen *screen) { w.onScreenChanged(screen); }
    void onLogicalDpiChanged(qreal dpi) { w.onLogicalDpiChanged(dpi); }
    // QLineEdit::setText does not emit editingFinished, so a test that sets the text has to call
    // this itself. Until then the stored path and its status are the old ones.
    void onInstallPathChanged() { w.onInstallPathChanged(); }
    void onWorkspacePathChanged() { w.onWorkspacePathChanged(); }
    void setProgressText(const QString &title, const QString &detail) { w.setProgressText(title, detail); }
    // Its state tells when a size change is over: tests wait for Stopped before they judge the
    // layout.
    QPropertyAnimation *geometryAnimation() const { return w.m_geometryAnimation; }

    QPushButton *closeButton() const { return w.closeButton; }
    QPushButton *minimizeButton() const { return w.minimizeButton; }
    QLabel *titleLabel() const { return w.titleLabel; }
    QToolButton *customToggleButton() const { return w.customToggleButton; }
    QWidget *customSection() const { return w.customSection; }
    QLineEdit *installPathEdit() const { return w.installPathEdit; }
    QPushButton *installBrowseButton() const { return w.installBrowseButton; }
    QLabel *installPathMessageLabel() const { return w.installPathMessageLabel; }
    QLineEdit *workspacePathEdit() const { return w.workspacePathEdit; }
    QPushButton *workspaceBrowseButton() const { return w.workspaceBrowseButton; }
    QLabel *workspacePathMessageLabel() const { return w.workspacePathMessageLabel; }
    IconTextButton *currentUserButton() const { return w.currentUserButton; }
    IconTextButton *allUsersButton() const { return w.allUsersButton; }
    QWidget *productList() const { return w.productList; }
    ProductWidget *renderProduct() const { return w.renderProduct; }
    ProductWidget *liteProduct() const { return w.liteProduct; }
    ProductWidget *launcherProduct() const { return w.launcherProduct; }
    QCheckBox *agreementCheckBox() const { return w.agreementCheckBox; }
    QLabel *agreementLabel() const { return w.agreementLabel; }
    QPushButton *installButton() const { return w.installButton; }

    // Detection, progress, completion and error pages.
    bool installing() const { return w.m_isInstalling; }
    bool downloading() const { return w.m_isDownloading; }
    // Two once downloads have begun with Render and Launcher selected.
    int downloaderCount() const { return w.m_productDownloaders.size(); }
    // A copy: files that finish later do not appear in a map already taken.
    QMap<QString, QString> downloadedFiles() const { return w.m_downloadedFiles; }
    QString downloadDirectory() const { return w.downloadDirectory(); }

    QLabel *detectionStatusLabel() const { return w.detectionStatusLabel; }
    QProgressBar *detectionProgressBar() const { return w.detectionProgressBar; }
    QPushButton *detectionCancelButton() const { return w.detectionCancelButton; }
    QLabel *progressTitleLabel() const { return w.progressTitleLabel; }
    QLabel *progressDetailLabel() const { return w.progressDetailLabel; }
    QLabel *speedLabel() const { return w.speedLabel; }
    QProgressBar *progressBar() const { return w.progressBar; }
    QPushButton *downloadCancelButton() const { return w.downloadCancelButton; }
    QPushButton *installCancelButton() const { return w.installCancelButton; }
    QVBoxLayout *installedProductsLayout() const { return w.installedProductsLayout; }
    QPushButton *runLauncherButton() const { return w.runLauncherButton; }
    // Different failures share one error page, so a test that expects a certain one should wait
    // for its title and not just for ErrorStage.
    QLabel *errorTitleLabel() const { return w.errorTitleLabel; }
    QLabel *errorDescriptionLabel() const { return w.errorDescriptionLabel; }
    // Counts from 1 to 3, so errorOption(1) is buttons[0]; other values leave the array. What a
    // button does depends on the error: the second is "Cancel" when programs are running, but
    // "Change Settings" for a bad install path.
    QPushButton *errorOption(int n) const
    {
        QPushButton *const buttons[] = {w.errorOptionButton1, w.errorOptionButton2, w.errorOptionButton3};
        return buttons[n - 1];
    }
};
