#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// How one download ended: the one verdict of a DownloadManager's run, and of
// each product of a ProductDownloads job.
struct DownloadResult
{
    enum class Outcome { Ok, Failed, Cancelled };
    // Which side failed: the installer-information service (the lookup), or
    // the download itself (the folder, the file, the transfer and its MD5
    // check). None when nothing failed.
    enum class Failure { None, Service, Transfer };

    QString product;
    Outcome outcome = Outcome::Cancelled;
    Failure failure = Failure::None;
    QString filePath; // the verified installer; empty unless Ok
    QString md5;      // its MD5, 32 lower-case hex digits; empty unless Ok
    QString error;    // why it failed or was cancelled, as the user reads it
    bool reused = false; // already in the folder with the announced digest: nothing was transferred

    bool ok() const { return outcome == Outcome::Ok; }
};

// How a ProductDownloads job ended: one DownloadResult per product, in the
// order the products were asked for.
struct ProductDownloadsResult
{
    QList<DownloadResult> products;

    // Every product arrived.
    bool ok() const
    {
        for (const DownloadResult &r : products) {
            if (!r.ok())
                return false;
        }
        return true;
    }
    // The product that ended the job: the first that failed, else the first
    // that was cancelled; null when every product arrived.
    const DownloadResult *firstProblem() const
    {
        for (const DownloadResult &r : products) {
            if (r.outcome == DownloadResult::Outcome::Failed)
                return &r;
        }
        for (const DownloadResult &r : products) {
            if (r.outcome == DownloadResult::Outcome::Cancelled)
                return &r;
        }
        return nullptr;
    }
    const DownloadResult *find(const QString &product) const
    {
        for (const DownloadResult &r : products) {
            if (r.product == product)
                return &r;
        }
        return nullptr;
    }
};

Q_DECLARE_METATYPE(DownloadResult)
Q_DECLARE_METATYPE(ProductDownloadsResult)
