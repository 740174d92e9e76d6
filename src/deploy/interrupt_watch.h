#pragma once

#include <QObject>

// Requests from outside to stop: SIGINT, SIGTERM and SIGHUP on Linux; the
// console's Ctrl+C, Ctrl+Break and close events on Windows. While a watch
// exists they no longer end the process at once: each is reported by
// interrupted() in the thread of the watch, so that a deployment can let its
// running installer end and clean up. At most one watch exists at a time.
class InterruptWatch final : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatch(QObject *parent = nullptr);
    ~InterruptWatch() override;
    Q_DISABLE_COPY_MOVE(InterruptWatch)

    // True once a request has arrived while this watch exists. Safe from any
    // thread at any time, also while interrupted() is still on its way (the
    // engine asks before it starts each installer, so that a request that
    // came during a long check is never late).
    static bool requested();

signals:
    void interrupted();

private:
    struct Backend;
    Backend *m_backend = nullptr;
};
