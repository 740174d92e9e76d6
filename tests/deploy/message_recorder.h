#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Captures the Qt messages of the current thread's process while it lives,
// for tests that check what was logged. Text values keep their quotes, as the
// message handlers receive them.
class MessageRecorder final
{
public:
    MessageRecorder();
    ~MessageRecorder();
    Q_DISABLE_COPY_MOVE(MessageRecorder)

    QList<QPair<QtMsgType, QString>> messages() const;
    // The texts with their surrounding quotes removed.
    QStringList texts() const;
    QStringList texts(QtMsgType type) const;
    bool containsText(const QString &needle) const;

private:
    QtMessageHandler m_previous = nullptr;
};
