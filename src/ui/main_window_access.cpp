// The window without a mouse and through a screen reader: the order of Tab,
// the keys of the window, where the focus goes when a page changes, and the
// names and descriptions that assistive technology reads out.

#include "main_window.h"

#include "accessibility.h"
#include "focus_ring.h"
#include "icon_text_button.h"
#include "product_widget.h"
#include "theme.h"
#include "window_keys.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

void MainWindow::setUpKeyboardAndReaders()
{
    Accessibility::installInterfaces();

    // Links are reached with Tab too (an error description's when it has
    // any, showErrorStage).
    agreementLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Each page from top to bottom, then the title strip, then round again.
    // Hidden pages, the locked Launcher row and disabled buttons drop out by
    // themselves.
    const QList<QWidget *> order = {
        customToggleButton, installPathEdit, installBrowseButton, workspacePathEdit, workspaceBrowseButton,
        currentUserButton, allUsersButton, renderProduct->checkBox, liteProduct->checkBox,
        launcherProduct->checkBox, agreementCheckBox, agreementLabel, installButton,
        detectionCancelButton,
        downloadCancelButton, installCancelButton,
        runLauncherButton,
        errorDescriptionLabel, errorOptionButton1, errorOptionButton2, errorOptionButton3,
        minimizeButton, closeButton,
    };
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order.at(i), order.at(i + 1));

    new WindowKeys(this, [this] { pressMainButton(); });
    m_focusRing = new FocusRing(centralWidget());
    m_focusRing->setColor(Theme::colour(Theme::Role::FocusRing, palette()));

    minimizeButton->setAccessibleName(AccessibleText::tr("Minimize"));
    minimizeButton->setAccessibleDescription(AccessibleText::tr("Minimizes the installer window."));
    closeButton->setAccessibleName(AccessibleText::tr("Close"));
    closeButton->setAccessibleDescription(
        AccessibleText::tr("Closes the installer. While products are being installed it stays open."));
    customToggleButton->setAccessibleDescription(
        AccessibleText::tr("Shows or hides the workspace location and the choice between this user and all users."));
    installPathEdit->setAccessibleName(AccessibleText::tr("Install location"));
    installPathEdit->setAccessibleDescription(AccessibleText::tr("The folder the products are installed into."));
    installBrowseButton->setAccessibleName(AccessibleText::tr("Choose the install location"));
    workspacePathEdit->setAccessibleName(AccessibleText::tr("Workspace location"));
    workspacePathEdit->setAccessibleDescription(AccessibleText::tr("The folder where the products keep your work."));
    workspaceBrowseButton->setAccessibleName(AccessibleText::tr("Choose the workspace location"));
    agreementCheckBox->setAccessibleName(AccessibleText::tr("I agree to the privacy policy and the service terms"));
    agreementLabel->setAccessibleName(Accessibility::plainText(agreementLabel->text()));
    agreementLabel->setAccessibleDescription(
        AccessibleText::tr("Links to the privacy policy and to the service terms, opened in the web browser."));
    installButton->setAccessibleDescription(
        AccessibleText::tr("Checks this computer, then downloads and installs the ticked products."));
    detectionProgressBar->setAccessibleName(AccessibleText::tr("Detection progress"));
    progressBar->setAccessibleName(AccessibleText::tr("Progress"));
    downloadCancelButton->setAccessibleDescription(
        AccessibleText::tr("Stops the downloads and returns to the options."));
    installCancelButton->setAccessibleDescription(
        AccessibleText::tr("Returns to the options. Not possible while an installer runs."));
    runLauncherButton->setAccessibleDescription(
        AccessibleText::tr("Starts Zorv Launcher and closes the installer."));
    errorDescriptionLabel->setAccessibleDescription(
        AccessibleText::tr("What went wrong, with links to the installation log and to the support pages where "
                           "there are any."));
    for (ProductWidget *row : {renderProduct, liteProduct, launcherProduct})
        row->describe();

    optionsPage->setAccessibleName(titleLabel->text());
}

void MainWindow::focusPage()
{
    QWidget *const pages[] = {optionsPage, detectionPage, progressPage, completionPage, errorPage};
    const int index = static_cast<int>(m_currentStage);
    if (index < 0 || index > 4)
        return;
    QWidget *page = pages[index];
    if (page->isAncestorOf(focusWidget()))
        return;
    // The page's main button, where it has one that can be pressed; else the
    // first control of the page.
    if (QWidget *main = mainButton(); main && main->isVisibleTo(this) && main->isEnabled()) {
        main->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget *w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

QPushButton *MainWindow::mainButton() const
{
    switch (m_currentStage) {
    case OptionsStage:
        return installButton;
    case DetectionStage:
        return detectionCancelButton;
    case ProgressStage:
        return installCancelButton->isVisibleTo(this) ? installCancelButton : downloadCancelButton;
    case CompletionStage:
        return runLauncherButton;
    case ErrorStage:
        for (QPushButton *option : {errorOptionButton1, errorOptionButton2, errorOptionButton3}) {
            if (option->isVisibleTo(this))
                return option;
        }
        break;
    }
    return nullptr;
}

void MainWindow::pressMainButton()
{
    QPushButton *main = mainButton();
    if (!main || !main->isVisibleTo(this))
        return;
    if (main->isEnabled()) {
        main->click();
    } else if (main == installButton) {
        // "Install Now" is disabled until the page is complete. Enter gets the
        // same answer as a refused click: the missing part is pointed at and
        // announced, which a disabled button cannot do.
        onInstallClicked();
    }
}
