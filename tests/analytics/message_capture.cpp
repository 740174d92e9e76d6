/*
 * Installs a Qt message handler that appends each message to one list, and puts the previous
 * handler back at the end. All instances share the list and a new one empties it, so only one
 * should live at a time.
 */
#include "message_capture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_mutex;
QStringList g_lines;

void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Indexed by QtMsgType, whose values put info last, after fatal.
    static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
    const QMutexLocker lock(&g_mutex);
    g_lines.append(QString::fromLatin1(names[type]) + QLatin1Char(' ') + text);
}

} // namespace

MessageCapture::MessageCapture()
{
    const QMutexLocker lock(&g_mutex);
    g_lines.clear();
    m_previous = qInstallMessageHandler(capture);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
}

QStringList MessageCapture::lines() const
{
    const QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList MessageCapture::linesStartingWith(const QString &prefix) const
{
    QStringList matching;
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            matching.append(line);
    }
    return matching;
}
