#include "startup.h"

#include <QSharedMemory>

// The key names a section in the session's own namespace ("Local\"). Other
// users' sessions have namespaces of their own, so nothing another user does
// there is seen here; Windows removes the section with the last handle, so a
// killed instance leaves nothing behind. A native key also spares Qt's
// semaphore around create, so the guard never waits.

struct SingleInstanceGuard::Held
{
    QSharedMemory memory;
};

SingleInstanceGuard::SingleInstanceGuard() = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire()
{
    auto held = std::make_unique<Held>();
    held->memory.setNativeKey(QStringLiteral("Local\\ZorvDeployToolMutex"));
    // Any failure counts as a running instance, as an existing section does.
    if (!held->memory.create(1, QSharedMemory::ReadWrite))
        return false;
    m_held = std::move(held);
    return true;
}
