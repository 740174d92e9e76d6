/*
 * Times a batch of downloads that run side by side. runDownloads starts one DownloadManager per
 * product; their signals update shared counters and clock readings while its local event loop
 * runs. toLine and fromLine carry the resulting times between processes as text.
 */
#include "download_run.h"

#include "bench_measure.h"
#include "download_manager.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <memory>
#include <vector>

DownloadRun runDownloads(const QStringList &products, const QString &target)
{
    std::vector<std::unique_ptr<DownloadManager>> managers;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 transferStart = -1;
    int transfersDone = 0;
    int finished = 0;
    bool allOk = true;
    DownloadRun run;

    const double cpuBefore = BenchMeasure::cpuSeconds();
    clock.start();
    for (const QString &product : products) {
        managers.push_back(std::make_unique<DownloadManager>());
        DownloadManager *m = managers.back().get();
        QObject::connect(m, &DownloadManager::downloadStarted, [&] {
            if (transferStart < 0)
                transferStart = clock.nsecsElapsed();
        });
        QObject::connect(m, &DownloadManager::verificationStarted, [&] {
            // The last download to reach verification closes the span. With the first start at 0.2
            // s and two products reaching verification at 3 s and 5.2 s, transfer is 5.0 s.
            if (++transfersDone == products.size())
                run.transfer = (clock.nsecsElapsed() - transferStart) / 1e9;
        });
        QObject::connect(m, &DownloadManager::finished, [&](const DownloadResult &result) {
            allOk = allOk && result.ok();
            // One failure ends the wait early; allOk then keeps the run from counting as ok.
            if (++finished == products.size() || !result.ok())
                loop.quit();
        });
        m->startDownload({product, "latest", "windows", "x64", "en", "usa"}, target);
    }
    loop.exec();
    run.total = clock.nsecsElapsed() / 1e9;
    run.cpu = BenchMeasure::cpuSeconds() - cpuBefore;
    run.ok = allOk && finished == products.size() && run.transfer > 0;
    return run;
}

QString toLine(const DownloadRun &run)
{
    return QStringLiteral("transfer=%1 total=%2 cpu=%3")
        .arg(run.transfer, 0, 'f', 6)
        .arg(run.total, 0, 'f', 6)
        .arg(run.cpu, 0, 'f', 6);
}

DownloadRun fromLine(const QString &line)
{
    DownloadRun run;
    for (const QString &item : line.simplified().split(QLatin1Char(' '))) {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        const double value = item.section(QLatin1Char('='), 1).toDouble();
        if (key == QLatin1String("transfer"))
            run.transfer = value;
        else if (key == QLatin1String("total"))
            run.total = value;
        else if (key == QLatin1String("cpu"))
            run.cpu = value;
    }
    // The line has no ok field, so it is derived from the times: a missing key leaves -1 and an
    // unreadable number gives 0, and neither passes. Other keys, such as peak, are skipped.
    run.ok = run.transfer > 0 && run.total > 0;
    return run;
}
