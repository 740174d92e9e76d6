#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

// Download progress of command-line mode on standard error. On a console one
// line per product is rewritten in place; into a file or a pipe (a log, a
// deployment system) plain lines go out at most every few seconds, since
// nobody wants a log of a hundred carriage returns.
class ConsoleProgress final
{
public:
    struct Figures
    {
        QString product;
        qint64 bytesReceived = 0;
        qint64 bytesTotal = 0; // 0 or less while unknown
        qint64 bytesPerSecond = 0;
        qint64 secondsLeft = 0; // 0 when it cannot be told
    };

    using Sink = std::function<void(const QByteArray &)>;

    static constexpr qint64 kConsoleIntervalMs = 250;
    static constexpr qint64 kPlainIntervalMs = 5000;

    // "ZorvRender  42%  12.6 MB / 30.0 MB  2.1 MB/s  0:09 left"; without a
    // total, the bytes so far and the speed alone.
    static QString formatLine(const Figures &figures);
    // "1.5 KB": one decimal, factor 1024, B to TB.
    static QString formatBytes(qint64 bytes);
    // "0:09", "12:34", "1:02:03"; "--:--" for 0 or less.
    static QString formatDuration(qint64 seconds);

    ConsoleProgress(bool console, Sink sink);
    Q_DISABLE_COPY_MOVE(ConsoleProgress)

    // nowMs: a steady clock in milliseconds; updates closer together than
    // the interval of the mode are dropped.
    void update(const Figures &figures, qint64 nowMs);
    // The product's last line, always written and never written over.
    void finish(const QString &product, const QString &text);
    // Ends a line being rewritten, so that what someone else writes next to
    // the same stream starts on a line of its own.
    void interrupt();

private:
    void endOpenLine();

    const bool m_console;
    const Sink m_sink;
    std::mutex m_mutex;
    // The line being rewritten on a console, and how wide it was.
    QString m_openProduct;
    int m_openWidth = 0;
    QHash<QString, qint64> m_lastWriteMs;
};
