#include "main_window.h"

// The download stage builds on these. Until it does, nothing is ever
// downloaded, so there is nothing to cancel or clean up.

void MainWindow::buildProgressPage()
{
}

void MainWindow::cancelAllDownloads()
{
}

void MainWindow::cleanupTempDownloads()
{
}

void MainWindow::onDownloadStarted(const QString &, qlonglong)
{
}

void MainWindow::onDownloadProgress(int, qlonglong, qlonglong)
{
}

void MainWindow::onDownloadSpeedChanged(qlonglong)
{
}

void MainWindow::onDownloadFinished(const QString &, bool)
{
}

void MainWindow::onDownloadError(const QString &)
{
}

void MainWindow::onApiRequestStarted()
{
}

void MainWindow::onApiRequestFinished(bool)
{
}

void MainWindow::onApiError(const QString &)
{
}

void MainWindow::onVerificationStarted()
{
}

void MainWindow::onVerificationFinished(bool)
{
}
