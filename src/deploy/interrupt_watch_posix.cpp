#include "interrupt_watch.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <iterator>

// A handler may do next to nothing: it notes the request and writes a byte
// to a pipe, whose other end the event loop watches.

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> g_requested{false};
int g_writeEnd = -1;

void onSignal(int)
{
    const int saved = errno;
    g_requested.store(true);
    const char byte = 1;
    // A full pipe already holds an unread request.
    [[maybe_unused]] const ssize_t n = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

struct InterruptWatch::Backend
{
    int pipe[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    struct sigaction previous[std::size(kSignals)] = {};
    bool installed[std::size(kSignals)] = {};
};

InterruptWatch::InterruptWatch(QObject *parent) : QObject(parent), m_backend(new Backend)
{
    g_requested.store(false);
    if (::pipe2(m_backend->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Cannot watch for interrupts: %s", std::strerror(errno));
        return;
    }
    g_writeEnd = m_backend->pipe[1];
    m_backend->notifier = new QSocketNotifier(m_backend->pipe[0], QSocketNotifier::Read, this);
    connect(m_backend->notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[64];
        while (::read(m_backend->pipe[0], bytes, sizeof bytes) > 0) {
        }
        emit interrupted();
    });

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current
        {
        };
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        m_backend->installed[i] = ::sigaction(kSignals[i], &action, &m_backend->previous[i]) == 0;
    }
}

InterruptWatch::~InterruptWatch()
{
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (m_backend->installed[i])
            ::sigaction(kSignals[i], &m_backend->previous[i], nullptr);
    }
    delete m_backend->notifier;
    g_writeEnd = -1;
    // A request belongs to the watch it came under; an engine that runs
    // later, with no watch or a new one, must not take it for its own.
    g_requested.store(false);
    for (const int fd : m_backend->pipe) {
        if (fd >= 0)
            ::close(fd);
    }
    delete m_backend;
}

bool InterruptWatch::requested()
{
    return g_requested.load();
}
