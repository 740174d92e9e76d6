#include "startup.h"

namespace {
const QString kRegionPrefix = QStringLiteral("--region=");
const QString kInstanceKey = QStringLiteral("ZorvDeployToolMutex");
} // namespace

StartupScan prescanArguments(const QStringList &args)
{
    StartupScan scan;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg.startsWith(kRegionPrefix)) {
            scan.regionCode = arg.mid(kRegionPrefix.size());
            scan.hasRegion = true;
            scan.regionArgIndex = i;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            scan.commandLineMode = true;
        }
    }
    return scan;
}

QStringList argumentsForEngine(QStringList args, int regionArgIndex)
{
    if (regionArgIndex >= 0 && regionArgIndex < args.size())
        args.removeAt(regionArgIndex);
    return args;
}

SingleInstanceGuard::SingleInstanceGuard()
    : m_memory(kInstanceKey)
{
}

bool SingleInstanceGuard::acquire()
{
    // On Unix a System V segment outlives a process that was killed. Attaching
    // and detaching once removes such an orphan (Qt deletes the segment when
    // the last attachment goes), while a live instance keeps it attached.
    {
        QSharedMemory probe(kInstanceKey);
        if (probe.attach())
            probe.detach();
    }
    return m_memory.create(1, QSharedMemory::ReadWrite);
}
