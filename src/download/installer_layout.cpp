#include "installer_layout.h"

#include "product_downloads.h"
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
    releaseDownloads();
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
        startDownloads();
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

void InstallerLayout::startDownloads()
{
    if (m_state != State::Downloading)
        return;
    m_downloads = new ProductDownloads(this);
    m_downloads->setCheck([this](DownloadResult &result) { checkInstaller(result); });
    connect(m_downloads, &ProductDownloads::productStarted, this, &InstallerLayout::productStarted);
    connect(m_downloads, &ProductDownloads::productProgress, this, &InstallerLayout::productProgress);
    connect(m_downloads, &ProductDownloads::productFinished, this, &InstallerLayout::onProductFinished);
    connect(m_downloads, &ProductDownloads::finished, this, &InstallerLayout::onDownloadsFinished);
    m_downloads->start(products(), m_region, m_folder, ProductDownloads::Order::OneAfterAnother);
}

void InstallerLayout::checkInstaller(DownloadResult &result) const
{
    if (!SystemUtils::verifyInstallerSignature(result.filePath)) {
        // Not ours to run, and a run that finds it again must not take it.
        QFile::remove(result.filePath);
        result.outcome = DownloadResult::Outcome::Failed;
        result.error = QStringLiteral("Installer signature verification failed: %1").arg(native(result.filePath));
        return;
    }
    // Started as a program on every machine the folder reaches; on Linux that
    // takes the execute bits, which a download does not carry.
    QFile::setPermissions(result.filePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadUser | QFile::WriteUser | QFile::ExeUser |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
}

void InstallerLayout::onProductFinished(const DownloadResult &result)
{
    if (m_state != State::Downloading)
        return;
    if (result.ok())
        qInfo().noquote() << "Installer in place:" << native(result.filePath) << "MD5:" << result.md5;
    emit productFinished(result.product, result.filePath, result.ok());
}

void InstallerLayout::onDownloadsFinished(const ProductDownloadsResult &result)
{
    if (m_state != State::Downloading)
        return;
    releaseDownloads();
    if (const DownloadResult *problem = result.firstProblem()) {
        finish(false, problem->error.isEmpty()
                          ? QStringLiteral("Download failed for %1").arg(problem->product)
                          : QStringLiteral("Download failed for %1: %2").arg(problem->product, problem->error));
        return;
    }
    if (writeConfig(result))
        finish(true);
}

bool InstallerLayout::writeConfig(const ProductDownloadsResult &result)
{
    // Written by hand rather than by QSettings, which escapes every
    // non-ASCII character and backslash in its own way: the file is UTF-8 an
    // administrator can read, each path in double quotes (spaces, commas and
    // semicolons stay part of it), and the whole of it replaces any earlier
    // file in one rename, so that a reader never meets half of it.
    QByteArray text = "[InstallConfig]\n";
    const QDir base(m_folder);
    for (const DownloadResult &product : result.products) {
        const QString relative = base.relativeFilePath(product.filePath);
        // A double quote cannot be written inside a quoted value; no Windows
        // file name holds one.
        if (relative.contains(QLatin1Char('"'))) {
            finish(false, QStringLiteral("Cannot name %1 in %2")
                              .arg(native(product.filePath), native(configPath())));
            return false;
        }
        // The digest the file was checked against protects the copies made
        // later.
        text += pathKey(product.product).toUtf8() + "=\"" + relative.toUtf8() + "\"\n";
        text += digestKey(product.product).toUtf8() + '=' + product.md5.toUtf8() + '\n';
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
    releaseDownloads();
    m_lock.unlock();
    if (!success)
        qCritical().noquote() << error;
    emit finished(success);
}

void InstallerLayout::releaseDownloads()
{
    ProductDownloads *downloads = m_downloads;
    if (!downloads)
        return;
    m_downloads = nullptr;
    // Its downloads end without a word: the layout has ended already.
    disconnect(downloads, nullptr, this, nullptr);
    downloads->deleteLater();
}
