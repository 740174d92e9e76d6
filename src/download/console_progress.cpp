/*
 * Turns download figures into text lines and hands them to the sink, under one mutex so that lines
 * from several threads do not mix. On a console, update() rewrites one open line, remembered by
 * its product and width, until finish(), interrupt() or another product's update ends it.
 * Otherwise no line is ever open and each one is written whole. The last write time kept per
 * product decides which updates are dropped.
 */
#include "console_progress.h"

QString ConsoleProgress::formatBytes(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = bytes < 0 ? 0.0 : double(bytes);
    int unit = 0;
    // 1536 is divided once and gives "1.5 KB"; the limit of 4 keeps unit inside the table, so 2048
    // TB stays "2048.0 TB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString ConsoleProgress::formatDuration(qint64 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("--:--");
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    // Minutes get two digits only behind an hour: 3723 seconds give "1:02:03", 9 seconds give
    // "0:09".
    const QString ms = QStringLiteral("%1:%2").arg(h > 0 ? QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'))
                                                         : QString::number(m))
                           .arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? QString::number(h) + QLatin1Char(':') + ms : ms;
}

QString ConsoleProgress::formatLine(const Figures &f)
{
    const QString speed = f.bytesPerSecond > 0 ? formatBytes(f.bytesPerSecond) + QStringLiteral("/s")
                                               : QStringLiteral("--/s");
    if (f.bytesTotal <= 0)
        return QStringLiteral("%1  %2  %3").arg(f.product, formatBytes(f.bytesReceived), speed);
    // Held between 0 and the total, so that the percentage stays within 0 to 100 even when more
    // bytes arrive than were announced.
    const qint64 received = qMin(qMax<qint64>(f.bytesReceived, 0), f.bytesTotal);
    const int percent = int(received * 100 / f.bytesTotal);
    return QStringLiteral("%1  %2%  %3 / %4  %5  %6 left")
        .arg(f.product)
        .arg(percent, 3)
        .arg(formatBytes(received), formatBytes(f.bytesTotal), speed, formatDuration(f.secondsLeft));
}

ConsoleProgress::ConsoleProgress(bool console, Sink sink)
    : m_console(console), m_sink(std::move(sink))
{
}

void ConsoleProgress::update(const Figures &figures, qint64 nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto last = m_lastWriteMs.constFind(figures.product);
    const qint64 interval = m_console ? kConsoleIntervalMs : kPlainIntervalMs;
    if (last != m_lastWriteMs.constEnd() && nowMs - *last < interval)
        return;
    m_lastWriteMs.insert(figures.product, nowMs);

    const QString line = formatLine(figures);
    if (!m_console) {
        m_sink(line.toUtf8() + '\n');
        return;
    }
    // Another product's line is ended first, so its last figures stay readable above the new one.
    if (!m_openProduct.isEmpty() && m_openProduct != figures.product)
        endOpenLine();
    // Spaces wipe what a longer line before left behind; no escape sequence,
    // which not every Windows console understands.
    const int pad = qMax(0, m_openWidth - line.size());
    // A line of 40 characters over one of 44 gets 4 spaces.
    m_sink('\r' + line.toUtf8() + QByteArray(pad, ' '));
    m_openProduct = figures.product;
    m_openWidth = line.size();
}

void ConsoleProgress::finish(const QString &product, const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_console && m_openProduct == product) {
        const int pad = qMax(0, m_openWidth - text.size());
        m_sink('\r' + text.toUtf8() + QByteArray(pad, ' ') + '\n');
        m_openProduct.clear();
        m_openWidth = 0;
    } else {
        // The open line, if there is one, belongs to another product and must not be overwritten.
        endOpenLine();
        m_sink(text.toUtf8() + '\n');
    }
    // Forgetting the time lets a later download of the same product show its first line without
    // waiting.
    m_lastWriteMs.remove(product);
}

void ConsoleProgress::interrupt()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    endOpenLine();
}

// The caller holds m_mutex, which cannot be locked twice by one thread, so this must not lock it
// again.
void ConsoleProgress::endOpenLine()
{
    if (m_openProduct.isEmpty())
        return;
    m_sink(QByteArrayLiteral("\n"));
    m_openProduct.clear();
    m_openWidth = 0;
    // The next update of that product starts a new line at once.
    m_lastWriteMs.clear();
}
