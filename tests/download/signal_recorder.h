/*
 * Turns the signals of one DownloadManager into plain text lists that a test can compare and wait
 * on. The constructor connects to the signals, and each handler first stores its entry and then
 * emits recorded(). The wait methods run an event loop until such a wake-up makes their condition
 * true. They look at the whole history, so an event that came before the call counts too.
 */
#pragma once

#include "download_manager.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QStringList>

#include <functional>

// Writes every signal of a downloader, in order, as "name arg arg". Progress
// and speed are kept apart so that order checks stay readable. The verdict
// is written as "finished ok", "finished failed service", "finished failed
// transfer" or "finished cancelled", and kept whole in results.
class SignalRecorder final : public QObject
{
    Q_OBJECT

public:
    // The recorder is the context object of the connections, so they end when it is destroyed and
    // the manager may outlive it. Signals sent before this point are not recorded.
    explicit SignalRecorder(DownloadManager *manager)
    {
        const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
        connect(manager, &DownloadManager::apiRequestStarted, this, [this] { add("apiRequestStarted"); });
        connect(manager, &DownloadManager::apiRequestFinished, this,
                [this, b](bool ok) { add("apiRequestFinished " + b(ok)); });
        connect(manager, &DownloadManager::apiError, this,
                [this](const QString &m) { add("apiError " + m); });
        connect(manager, &DownloadManager::versionInfoReceived, this,
                [this](const QString &p, const QString &v, qlonglong s) {
                    add(QStringLiteral("versionInfoReceived %1 %2 %3").arg(p, v).arg(s));
                });
        connect(manager, &DownloadManager::downloadStarted, this, [this](const QString &f, qlonglong s) {
            add(QStringLiteral("downloadStarted %1 %2").arg(f).arg(s));
        });
        connect(manager, &DownloadManager::downloadFinished, this,
                [this, b](const QString &p, bool ok) { add("downloadFinished " + p + " " + b(ok)); });
        connect(manager, &DownloadManager::downloadError, this,
                [this](const QString &m) { add("downloadError " + m); });
        connect(manager, &DownloadManager::verificationStarted, this, [this] { add("verificationStarted"); });
        connect(manager, &DownloadManager::verificationFinished, this,
                [this, b](bool ok) { add("verificationFinished " + b(ok)); });
        // The second argument is left out of the entry, so order checks depend on the attempt
        // number alone.
        connect(manager, &DownloadManager::downloadRetrying, this,
                [this](int attempt, const QString &) { add(QStringLiteral("downloadRetrying %1").arg(attempt)); });
        connect(manager, &DownloadManager::finished, this, [this](const DownloadResult &r) {
            // Stored before add() wakes a waiter, so whoever sees the "finished" event also finds
            // its result here.
            results << r;
            add(QStringLiteral("finished ") + verdict(r));
        });
        // Kept out of events, yet recorded() is emitted so that waitUntil() can wait for a
        // condition on progress.
        connect(manager, &DownloadManager::downloadProgress, this, [this](int pct, qlonglong r, qlonglong t) {
            progress << QStringLiteral("%1 %2 %3").arg(pct).arg(r).arg(t);
            emit recorded();
        });
        connect(manager, &DownloadManager::downloadSpeedChanged, this, [this](qlonglong s) {
            speeds << s;
            emit recorded();
        });
    }

    // Waits until an event starting with prefix has been recorded count times.
    bool waitFor(const QString &prefix, int count = 1, int timeoutMs = 15000)
    {
        // The match is by prefix: "finished " does not match "downloadFinished", but "apiRequest"
        // would count both the start and the end.
        return waitUntil([&] { return occurrences(prefix) >= count; }, timeoutMs);
    }

    static QString verdict(const DownloadResult &r)
    {
        // There is no default branch, so a compiler that warns about unhandled enumerators can
        // point here when an outcome is added.
        switch (r.outcome) {
        case DownloadResult::Outcome::Ok:
            return QStringLiteral("ok");
        case DownloadResult::Outcome::Cancelled:
            return QStringLiteral("cancelled");
        case DownloadResult::Outcome::Failed:
            break;
        }
        // Failures other than Service are written as a transfer failure.
        return r.failure == DownloadResult::Failure::Service ? QStringLiteral("failed service")
                                                             : QStringLiteral("failed transfer");
    }

    // Waits for the download's verdict.
    bool waitForOutcome(int timeoutMs = 15000) { return waitFor(QStringLiteral("finished "), 1, timeoutMs); }

    bool waitUntil(const std::function<bool()> &done, int timeoutMs)
    {
        // The condition is tested before the first wait, so an event that is already there returns
        // at once.
        QSignalSpy spy(this, &SignalRecorder::recorded);
        QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            // A wake-up tells that something was recorded, not that it was the right thing, so the
            // loop tests again with the time that is left. The wait gets at least 1 ms, and after
            // a timeout the condition has a last look.
            if (deadline.hasExpired() || !spy.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
                return done();
        }
        return true;
    }

    int occurrences(const QString &prefix) const
    {
        int n = 0;
        for (const QString &e : events) {
            if (e.startsWith(prefix))
                ++n;
        }
        return n;
    }

    // Tests read these lists directly. They grow for the recorder's whole life, so a second
    // download on the same manager adds to the first.
    QStringList events;
    QList<DownloadResult> results;
    QStringList progress;
    QList<qlonglong> speeds;

signals:
    void recorded();

private:
    void add(const QString &event)
    {
        // The entry has to be in the list before the signal goes out, because slots may look at
        // events right away.
        events << event;
        emit recorded();
    }
};
