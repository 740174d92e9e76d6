#include "main_window.h"

// The installation, completion and error stages build on these. Until they
// do, no installation can start, so no result is ever reported.

void MainWindow::buildCompletionPage()
{
}

void MainWindow::buildErrorPage()
{
}

void MainWindow::startInstallationRun()
{
}

void MainWindow::sendInstallResult(int, qint64)
{
}

void MainWindow::onInstallStarted(const QString &)
{
}

void MainWindow::onInstallProgress(const QString &, int)
{
}

void MainWindow::onInstallCompleted(bool)
{
}

void MainWindow::onInstallError(const QString &, const QString &)
{
}

void MainWindow::onErrorOption1Clicked()
{
}

void MainWindow::onErrorOption2Clicked()
{
}

void MainWindow::onErrorOption3Clicked()
{
}
