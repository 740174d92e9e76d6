#include "download_manager.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTimer>

DownloadManager::DownloadManager(QObject *parent)
    : QObject(parent)
    , m_networkManager(new QNetworkAccessManager(this))
    , m_speedTimer(new QTimer(this))
{
    m_networkManager->setTransferTimeout(m_transferTimeout);
    m_speedTimer->setInterval(1000);
    connect(m_speedTimer, &QTimer::timeout, this, &DownloadManager::updateDownloadSpeed);
}

DownloadManager::~DownloadManager() = default;

void DownloadManager::queueVersionQuery(const InstallerRequest &) {}
void DownloadManager::requestInstallerInfo(const InstallerRequest &) {}
void DownloadManager::startDownload(const InstallerRequest &, const QString &) {}
void DownloadManager::cancelDownload() {}
void DownloadManager::shutdown() {}
QString DownloadManager::computeFileMd5(const QString &) { return {}; }
qint64 DownloadManager::remainingSeconds() const { return 0; }
void DownloadManager::onApiRequestFinished() {}
void DownloadManager::onDownloadProgress(qlonglong, qlonglong) {}
void DownloadManager::onDownloadFinished() {}
void DownloadManager::onDownloadError(QNetworkReply::NetworkError) {}
void DownloadManager::updateDownloadSpeed() {}
void DownloadManager::processNextQueuedRequest() {}
void DownloadManager::startTransfer(const InstallerInfo &, const QString &) {}
void DownloadManager::writeAvailableData() {}
void DownloadManager::startVerification(const QString &, const QString &) {}
void DownloadManager::resetProgress() {}
