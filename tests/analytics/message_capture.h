#pragma once

#include <QStringList>
#include <QtGlobal>

// Records every Qt message of the process while it lives, so a test can
// check the exact log lines (and that no others were written).
class MessageCapture final
{
public:
    MessageCapture();
    ~MessageCapture();
    Q_DISABLE_COPY_MOVE(MessageCapture)

    // "<level> <text>" with level one of debug, info, warning, critical.
    QStringList lines() const;
    QStringList linesStartingWith(const QString &prefix) const;

private:
    QtMessageHandler m_previous = nullptr;
};
