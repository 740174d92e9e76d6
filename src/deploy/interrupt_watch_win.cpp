#include "interrupt_watch.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>

#include <windows.h>

// Windows calls the handler on a thread of its own. For a close event it
// ends the process once the handler returns (or after a few seconds), so the
// handler holds on while the main thread winds the run down.

namespace {

std::atomic<bool> g_requested{false};
std::mutex g_mutex;
InterruptWatch *g_watch = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    g_requested.store(true);
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        if (g_watch)
            QMetaObject::invokeMethod(g_watch, &InterruptWatch::interrupted, Qt::QueuedConnection);
    }
    if (event == CTRL_CLOSE_EVENT)
        ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

struct InterruptWatch::Backend
{
};

InterruptWatch::InterruptWatch(QObject *parent) : QObject(parent)
{
    g_requested.store(false);
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_watch = this;
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_watch = nullptr;
    // A request belongs to the watch it came under; an engine that runs
    // later, with no watch or a new one, must not take it for its own.
    g_requested.store(false);
}

bool InterruptWatch::requested()
{
    return g_requested.load();
}
