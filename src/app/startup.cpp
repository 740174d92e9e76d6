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

SingleInstanceGuard::SingleInstanceGuard() = default;

bool SingleInstanceGuard::acquire()
{
    // On Unix a System V segment outlives a process that was killed. Attaching
    // and detaching once removes such an orphan (Qt deletes the segment when
    // the last attachment goes), while a live instance keeps it attached.
    // The segment is keyed by the inode of a key file in the temporary folder:
    // that file may be gone while the orphan stays, and the key file created
    // now may get the orphan's key (inode numbers are reused). So a creation
    // refused because the key exists is tried once more after the clean-up,
    // which then finds the orphan through the new key file. Each attempt uses
    // a fresh object, since Qt keeps the key it derived from the file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            QSharedMemory probe(kInstanceKey);
            if (probe.attach())
                probe.detach();
        }
        m_memory = std::make_unique<QSharedMemory>(kInstanceKey);
        if (m_memory->create(1, QSharedMemory::ReadWrite))
            return true;
        if (m_memory->error() != QSharedMemory::AlreadyExists)
            return false;
    }
    return false;
}
