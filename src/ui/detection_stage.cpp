#include "main_window.h"

#include <QDebug>

// The environment detection stage builds on these. Until it does, the page is
// empty and an Install click only says that installing is not possible yet.

void MainWindow::buildDetectionPage()
{
}

void MainWindow::onInstallClicked()
{
    qInfo() << "Install button clicked";
    qWarning() << "Installation is not available in this build";
}

void MainWindow::onDetectionCancelClicked()
{
}

void MainWindow::requestProductVersions()
{
}

void MainWindow::onVersionInfoReceived(const QString &, const QString &, qlonglong)
{
}
