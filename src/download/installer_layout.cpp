#include "installer_layout.h"

#include "download_manager.h"
#include "file_digest.h"
#include "private_file.h"
#include "product_table.h"
#include "system_utils.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>

namespace {

// Long enough not to busy the file server, short beside any download.
constexpr int kLockRetryMs = 500;

// Our texts name files as the system running the tool writes them.
QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

InstallerLayout::InstallerLayout(QObject *parent) : QObject(parent) {}

InstallerLayout::~InstallerLayout()
{
    releaseDownloader();
}

QStringList InstallerLayout::products()
{
    // The products whose latest installer the service gives, as the window
    // gets them.
    QStringList products;
    for (const Products::Product &product : Products::all()) {
        if (product.servedByService())
            products << product.identifier;
    }
    return products;
}

QString InstallerLayout::pathKey(const QString &product)
{
    const Products::Product *row = Products::find(product);
    return row ? row->pathKey : QString();
}

QString InstallerLayout::digestKey(const QString &product)
{
    const Products::Product *row = Products::find(product);
    return row ? row->digestKey : QString();
}

QString InstallerLayout::configPath() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(kConfigFileName);
}

void InstallerLayout::start(const QString &folder, const QString &region)
{
    if (m_state != State::Idle)
        return;
    m_state = State::Locking;
    m_folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    m_region = region;
    qInfo().noquote() << "Downloading the installers into" << native(m_folder);
    if (!prepareFolder())
        return;
    takeFolder();
}

void InstallerLayout::takeFolder()
{
    if (m_state != State::Locking)
        return;
    const QString lockPath = m_folder + QLatin1Char('/') + QLatin1String(kLockFileName);
    QString reason;
    switch (m_lock.tryLock(lockPath, &reason)) {
    case FileLock::Result::Locked:
        break;
    case FileLock::Result::Busy:
        if (!m_waitingForLock) {
            m_waitingForLock = true;
            qInfo().noquote() << QStringLiteral("Another download into %1 is running; waiting for it to end")
                                     .arg(native(m_folder));
        }
        QTimer::singleShot(kLockRetryMs, this, &InstallerLayout::takeFolder);
        return;
    case FileLock::Result::Failed:
        // Without the lock another run could take files from under this
        // one's deploy.ini.
        finish(false,
               QStringLiteral("Cannot lock the download folder: %1 (%2)").arg(native(lockPath), reason));
        return;
    }
    m_state = State::Downloading;
    if (removeEarlierConfig())
        startNextProduct();
}

bool InstallerLayout::prepareFolder()
{
    const QFileInfo info(m_folder);
    if (info.exists() && !info.isDir()) {
        finish(false,
               QStringLiteral("The download folder is a file, not a folder: %1").arg(native(m_folder)));
        return false;
    }
    if (!QDir().mkpath(m_folder)) {
        finish(false, QStringLiteral("Cannot create the download folder: %1").arg(native(m_folder)));
        return false;
    }
    {
        QTemporaryFile probe(m_folder + QStringLiteral("/.zorv-write-test-XXXXXX"));
        if (!probe.open()) {
            finish(false, QStringLiteral("Cannot write to the download folder: %1 (%2)")
                              .arg(native(m_folder), probe.errorString()));
            return false;
        }
    }
    return true;
}

bool InstallerLayout::removeEarlierConfig()
{
    // A deploy.ini from an earlier run would vouch for files this run may
    // replace; the folder has none until everything is in place again.
    const QString config = configPath();
    const QFileInfo configInfo(config);
    if ((configInfo.exists() || configInfo.isSymLink()) && !QFile::remove(config)) {
        finish(false, QStringLiteral("Cannot replace %1").arg(native(config)));
        return false;
    }
    return true;
}

void InstallerLayout::startNextProduct()
{
    if (m_state != State::Downloading)
        return;
    ++m_index;
    if (m_index == products().size()) {
        if (writeConfig())
            finish(true);
        return;
    }
    const QString product = products().at(m_index);
    m_lastDownloadError.clear();
    m_downloader = new DownloadManager(this);
    DownloadManager *downloader = m_downloader;

    connect(downloader, &DownloadManager::downloadProgress, this,
            [this, product, downloader](int, qlonglong received, qlonglong total) {
                emit productProgress(product, received, total, downloader->currentSpeed(),
                                     downloader->remainingSeconds());
            });
    connect(downloader, &DownloadManager::downloadFinished, this,
            [this, downloader](const QString &filePath, bool success) {
                // A failed attempt with a retry to come is not the verdict.
                if (!success && downloader->isRetryPending())
                    return;
                onProductDownloaded(filePath, success);
            });
    connect(downloader, &DownloadManager::downloadError, this, [this](const QString &message) {
        m_lastDownloadError = message;
        failProduct(message);
    });
    connect(downloader, &DownloadManager::apiError, this,
            [this](const QString &message) { m_lastDownloadError = message; });
    connect(downloader, &DownloadManager::apiRequestFinished, this, [this](bool success) {
        if (!success)
            failProduct(m_lastDownloadError);
    });

    emit productStarted(product);
    downloader->startDownload({product, QStringLiteral("latest"), QStringLiteral("windows"), QStringLiteral("x64"),
                               QStringLiteral("en"), m_region},
                              m_folder);
}

void InstallerLayout::onProductDownloaded(const QString &filePath, bool success)
{
    if (m_state != State::Downloading || !m_downloader)
        return;
    if (!success) {
        failProduct(m_lastDownloadError.isEmpty()
                        ? QStringLiteral("no verified file at %1").arg(native(filePath))
                        : m_lastDownloadError);
        return;
    }
    const QString product = products().at(m_index);
    if (!SystemUtils::verifyInstallerSignature(filePath)) {
        // Not ours to run, and a run that finds it again must not take it.
        QFile::remove(filePath);
        failProduct(QStringLiteral("Installer signature verification failed: %1").arg(native(filePath)));
        return;
    }
    // Started as a program on every machine the folder reaches; on Linux that
    // takes the execute bits, which a download does not carry.
    QFile::setPermissions(filePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                        QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup |
                                        QFile::ReadOther | QFile::ExeOther);
    // The downloader checked the file against the service's digest; without
    // one, the digest of what arrived still protects the copies made later.
    QString md5 = m_downloader->installerInfo().md5.toLower();
    if (md5.isEmpty())
        md5 = FileDigest::md5Hex(filePath);
    if (md5.isEmpty()) {
        failProduct(QStringLiteral("Cannot read %1").arg(native(filePath)));
        return;
    }
    m_files.insert(product, filePath);
    m_digests.insert(product, md5);
    qInfo().noquote() << "Installer in place:" << native(filePath) << "MD5:" << md5;
    releaseDownloader();
    emit productFinished(product, filePath, true);
    startNextProduct();
}

void InstallerLayout::failProduct(const QString &reason)
{
    if (m_state != State::Downloading)
        return;
    const QString product = products().value(m_index);
    const QString message = reason.isEmpty() ? QStringLiteral("Download failed for %1").arg(product)
                                             : QStringLiteral("Download failed for %1: %2").arg(product, reason);
    releaseDownloader();
    emit productFinished(product, QString(), false);
    finish(false, message);
}

bool InstallerLayout::writeConfig()
{
    // Written by hand rather than by QSettings, which escapes every
    // non-ASCII character and backslash in its own way: the file is UTF-8 an
    // administrator can read, each path in double quotes (spaces, commas and
    // semicolons stay part of it), and the whole of it replaces any earlier
    // file in one rename, so that a reader never meets half of it.
    QByteArray text = "[InstallConfig]\n";
    const QDir base(m_folder);
    for (const QString &product : products()) {
        const QString relative = base.relativeFilePath(m_files.value(product));
        // A double quote cannot be written inside a quoted value; no Windows
        // file name holds one.
        if (relative.contains(QLatin1Char('"'))) {
            finish(false, QStringLiteral("Cannot name %1 in %2")
                              .arg(native(m_files.value(product)), native(configPath())));
            return false;
        }
        text += pathKey(product).toUtf8() + "=\"" + relative.toUtf8() + "\"\n";
        text += digestKey(product).toUtf8() + '=' + m_digests.value(product).toUtf8() + '\n';
    }
    QString reason;
    if (!PrivateFile::replaceWhole(configPath(), text, &reason)) {
        finish(false, QStringLiteral("Cannot write %1: %2").arg(native(configPath()), reason));
        return false;
    }
    qInfo().noquote() << "Configuration written:" << native(configPath());
    return true;
}

void InstallerLayout::finish(bool success, const QString &error)
{
    if (m_state == State::Finished)
        return;
    m_state = State::Finished;
    m_error = error;
    releaseDownloader();
    m_lock.unlock();
    if (!success)
        qCritical().noquote() << error;
    emit finished(success);
}

void InstallerLayout::releaseDownloader()
{
    DownloadManager *downloader = m_downloader;
    if (!downloader)
        return;
    m_downloader = nullptr;
    disconnect(downloader, nullptr, this, nullptr);
    downloader->shutdown();
    downloader->deleteLater();
}
