#pragma once

#include "download_result.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class DownloadManager;

// Downloads the latest installers of some products into one folder, each
// with a DownloadManager of its own, all at once or one after the other. It
// forwards each product's progress and ends exactly once with finished(),
// which lists every product's DownloadResult in the order asked. The first
// product that fails ends the job: the others are cancelled, and those not
// started yet are never started. Runs once.
class ProductDownloads final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProductDownloads)

public:
    enum class Order { Parallel, OneAfterAnother };
    Q_ENUM(Order)

    // Run on each product that arrived, before it counts; it may fail it
    // (outcome Failed, with the reason), and the job then ends as if its
    // download had failed.
    using Check = std::function<void(DownloadResult &result)>;

    explicit ProductDownloads(QObject *parent = nullptr);
    // Reports nothing: the owner may be half destroyed.
    ~ProductDownloads() override;

    void setCheck(Check check) { m_check = std::move(check); }

    // products: identifiers, each at most once.
    void start(const QStringList &products, const QString &region, const QString &targetDirectory,
               Order order = Order::Parallel);
    // Ends the job: every download still running is cancelled, and finished
    // follows before this returns.
    void cancel();

    bool isRunning() const { return m_state == State::Running; }
    // The downloader of a product while its download runs, for its figures
    // (percentage, speed); null before it starts and after it ended.
    const DownloadManager *downloader(const QString &product) const { return m_running.value(product); }

signals:
    void productStarted(const QString &product);
    void productProgress(const QString &product, qint64 bytesReceived, qint64 bytesTotal, qint64 bytesPerSecond,
                         qint64 secondsLeft);
    // A failed attempt of the product that will be tried again: news, not
    // its end.
    void productRetrying(const QString &product, int attempt, const QString &reason);
    void productFinished(const DownloadResult &result);
    void finished(const ProductDownloadsResult &result);

private:
    enum class State { Idle, Running, Finished };

    void startProduct(const QString &product);
    void onProductFinished(DownloadManager *downloader, DownloadResult result);
    void startNextOrFinish();
    void release(DownloadManager *downloader);
    void finish();

    State m_state = State::Idle;
    Order m_order = Order::Parallel;
    QStringList m_products;
    QString m_region;
    QString m_target;
    Check m_check;
    int m_next = 0; // the next product to start
    bool m_stopping = false; // a product failed or the owner cancelled: nothing more starts
    QHash<QString, DownloadManager *> m_running;
    QHash<QString, DownloadResult> m_results;
};
