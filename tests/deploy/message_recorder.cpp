/*
 * Collects Qt messages in one global list, because a message handler is a plain function with no
 * object to store into. The constructor empties the list and installs the handler, the destructor
 * restores the previous one, and the readers work on a copy taken under the mutex, as messages may
 * come from several threads.
 */
#include "message_recorder.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_mutex;
QList<QPair<QtMsgType, QString>> g_messages;

// Messages are not passed on to the previous handler, so it sees none of them while this one is
// installed.
void record(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    QMutexLocker lock(&g_mutex);
    g_messages.append({type, msg});
}

QString unquoted(const QString &text)
{
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (text.size() > 1 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        return text.mid(1, text.size() - 2);
    return text;
}

} // namespace

MessageRecorder::MessageRecorder()
{
    {
        QMutexLocker lock(&g_mutex);
        g_messages.clear();
    }
    m_previous = qInstallMessageHandler(record);
}

MessageRecorder::~MessageRecorder()
{
    qInstallMessageHandler(m_previous);
}

QList<QPair<QtMsgType, QString>> MessageRecorder::messages() const
{
    QMutexLocker lock(&g_mutex);
    return g_messages;
}

QStringList MessageRecorder::texts() const
{
    QStringList result;
    for (const auto &m : messages())
        result << unquoted(m.second);
    return result;
}

QStringList MessageRecorder::texts(QtMsgType type) const
{
    QStringList result;
    for (const auto &m : messages()) {
        if (m.first == type)
            result << unquoted(m.second);
    }
    return result;
}

bool MessageRecorder::containsText(const QString &needle) const
{
    for (const auto &m : messages()) {
        if (m.second.contains(needle))
            return true;
    }
    return false;
}
