/*
 * Reports when a window is first exposed, then ends the process. An event filter on the native
 * window waits for that expose and queues the printing of the steady clock and the exit.
 */
#include "first_show_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace FirstShowProbe {

namespace {

class ExposeWatch final : public QObject
{
public:
    explicit ExposeWatch(QWindow *window)
        : QObject(window), m_window(window)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt also sends Expose when a window stops being exposed, hence the isExposed check;
        // m_seen keeps later exposes from queuing a second report.
        if (event->type() == QEvent::Expose && m_window->isExposed() && !m_seen) {
            m_seen = true;
            // Queued, so it runs after the window has handled (and painted)
            // this expose.
            QTimer::singleShot(0, this, [] {
                std::printf("shown=%lld\n", steadyNanoseconds());
                // _Exit need not flush stdio buffers, so a line written to a pipe could be lost
                // without this.
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    QWindow *m_window;
    bool m_seen = false;
};

} // namespace

long long steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void exitAfterFirstShowIfAsked(QWidget *window)
{
    // An empty value counts as not asked, while "0" counts as asked.
    if (qEnvironmentVariableIsEmpty("ZORV_BENCH_EXIT_AFTER_SHOW") || !window || !window->windowHandle())
        return;
    QWindow *handle = window->windowHandle();
    handle->installEventFilter(new ExposeWatch(handle));
}

} // namespace FirstShowProbe
