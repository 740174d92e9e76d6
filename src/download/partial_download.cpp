#include "partial_download.h"

#include "disk_work.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr qint64 kMaxRecordBytes = 64 * 1024;

// Each product gets a folder of its own in the download folder, so that two
// products whose addresses end in the same name never share a file, while
// the installer keeps the name it was published under.
QString productFolderName(const QString &product)
{
    QString name;
    for (const QChar c : product)
        name += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') ? c : QLatin1Char('_');
    return name.isEmpty() ? QStringLiteral("installer") : name;
}

bool standsThere(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

PartialDownload::PartialDownload(const QString &targetDirectory, const QString &product, const InstallerInfo &info)
    : m_folder(QDir(targetDirectory).filePath(productFolderName(product))),
      m_filePath(QDir(m_folder).filePath(info.fileName)), m_size(info.size), m_md5(info.md5)
{
}

PartialDownload::~PartialDownload() = default;

bool PartialDownload::prepareFolder() const
{
    const QFileInfo folder(m_folder);
    if (folder.isSymLink() || (folder.exists() && !folder.isDir()))
        QFile::remove(m_folder);
    return QFileInfo(m_folder).isDir() || QDir().mkdir(m_folder);
}

bool PartialDownload::checkPresent(bool &mayReuse) const
{
    // Without an announced digest nothing proves the file is the installer.
    const QFileInfo present(m_filePath);
    mayReuse = !present.isSymLink() && present.isFile() && present.size() == m_size && !m_md5.isEmpty();
    if (!mayReuse)
        removePresent();
    return mayReuse || !standsThere(m_filePath);
}

void PartialDownload::removePresent() const
{
    if (standsThere(m_filePath))
        QFile::remove(m_filePath);
}

void PartialDownload::checkPresentDigest(QObject *receiver, std::function<void(bool same)> done)
{
    auto file = std::make_unique<QFile>(m_filePath);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        done(false);
        return;
    }
    m_check = std::make_unique<TransferFile>(std::move(file), receiver);
    m_check->begin(m_size);
    m_check->finish([this, done = std::move(done)](const QString &md5, const QString &) {
        m_check.reset();
        // Exact comparison: a digest announced in upper case is never taken
        // as proof of a file already present.
        done(!md5.isEmpty() && md5 == m_md5);
    });
}

void PartialDownload::dropCheck()
{
    m_check.reset();
}

qint64 PartialDownload::keptBytes()
{
    m_etag.clear();
    m_lastModified.clear();
    const QFileInfo part(partPath());
    QFile record(recordPath());
    if (!part.isSymLink() && part.isFile() && part.size() > 0 && part.size() <= m_size && !m_md5.isEmpty() &&
        !QFileInfo(recordPath()).isSymLink() && record.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(record.read(kMaxRecordBytes)).object();
        if (qint64(o.value(QStringLiteral("size")).toDouble(-1)) == m_size &&
            o.value(QStringLiteral("md5")).toString() == m_md5) {
            m_etag = o.value(QStringLiteral("etag")).toString().toLatin1();
            m_lastModified = o.value(QStringLiteral("lastModified")).toString().toLatin1();
            return part.size();
        }
    }
    QFile::remove(partPath());
    QFile::remove(recordPath());
    return 0;
}

std::unique_ptr<QFile> PartialDownload::openPart(qint64 kept) const
{
    auto file = std::make_unique<QFile>(partPath());
    // Unbuffered: pieces of the answer go to the file in one write each.
    const QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Unbuffered |
                                     (kept > 0 ? QIODevice::ExistingOnly : QIODevice::NewOnly);
    if (!file->open(mode))
        return nullptr;
    return file;
}

void PartialDownload::saveRecord(const QByteArray &etag, const QByteArray &lastModified) const
{
    QJsonObject o;
    o.insert(QStringLiteral("size"), double(m_size));
    o.insert(QStringLiteral("md5"), m_md5);
    o.insert(QStringLiteral("etag"), QString::fromLatin1(etag));
    o.insert(QStringLiteral("lastModified"), QString::fromLatin1(lastModified));
    const QByteArray content = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // Written beside the link a stranger may have put there, never through it.
    DiskWork::post([path = recordPath(), content] {
        QFile::remove(path);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            file.write(content);
    });
}

bool PartialDownload::moveIntoPlace() const
{
    QFile::remove(recordPath());
    removePresent();
    if (QFile::rename(partPath(), m_filePath))
        return true;
    qWarning() << "Cannot move the verified download into place:" << m_filePath;
    QFile::remove(partPath());
    return false;
}

void PartialDownload::discard() const
{
    QFile::remove(recordPath());
    // A record still queued for the disk would come back without its file.
    DiskWork::post([record = recordPath()] { QFile::remove(record); });
    if (QFile::remove(partPath()) || !standsThere(partPath()))
        return;
    // Still open behind a write of an abandoned attempt (Windows refuses to
    // remove an open file): removed on the disk thread once it is closed.
    DiskWork::post([part = partPath()] { QFile::remove(part); });
}
