#pragma once

#include "download_manager.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QFile;
class QObject;
class TransferFile;

// The files of one product's download in the target folder: the product's
// own folder, the installer under its published name, and while bytes arrive
// the partial file "<name>.part" with its side record "<name>.part.json"
// (announced size and MD5, the server's validators). Only a file that passed
// its check is moved to the installer's name. Nothing here follows a link
// that someone else put in place of one of these files. No network code.
class PartialDownload final
{
public:
    PartialDownload(const QString &targetDirectory, const QString &product, const InstallerInfo &info);
    ~PartialDownload();
    PartialDownload(const PartialDownload &) = delete;
    PartialDownload &operator=(const PartialDownload &) = delete;

    QString filePath() const { return m_filePath; }
    QString partPath() const { return m_filePath + QLatin1String(".part"); }
    QString recordPath() const { return m_filePath + QLatin1String(".part.json"); }

    // Makes the product's folder, replacing a link or a file in its place.
    bool prepareFolder() const;

    // A plain file under the installer's name that may be the installer: it
    // has the announced size and a digest was announced to prove it.
    // Anything else under that name (a link included) is removed; false
    // when that fails.
    bool checkPresent(bool &mayReuse) const;
    void removePresent() const;
    // Whether the installer already there has the announced digest, letter
    // case included, reported to `done` on the receiver's thread. Hashed on
    // a lane of the hash pool: a multi-gigabyte installer would hold the
    // window, or the other downloads' writes on the disk thread.
    void checkPresentDigest(QObject *receiver, std::function<void(bool same)> done);
    // A check under way reports nothing any more.
    void dropCheck();

    // What the partial file holds of this very installer, as its record
    // says: its size (up to the announced size, when a run ended during the
    // check) with the server's validators; 0 after the partial file and its
    // record were removed. The size of a file alone proves nothing.
    qint64 keptBytes();
    QByteArray etag() const { return m_etag; }
    QByteArray lastModified() const { return m_lastModified; }

    // The partial file, open for reading and writing without a buffer; made
    // afresh unless keptBytes() kept bytes. Null when it cannot be opened.
    std::unique_ptr<QFile> openPart(qint64 kept) const;

    // Queued on the disk thread before the first byte of a body that starts
    // the file, so that a partial file never stands without its record.
    void saveRecord(const QByteArray &etag, const QByteArray &lastModified) const;

    // The checked file goes to the installer's name, its record away.
    bool moveIntoPlace() const;
    // The partial file and its record go.
    void discard() const;

private:
    QString m_folder;
    QString m_filePath;
    qint64 m_size = 0;
    QString m_md5;
    QByteArray m_etag;
    QByteArray m_lastModified;
    std::unique_ptr<TransferFile> m_check;
};
