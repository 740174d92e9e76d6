/*
 * Finds the region and the mode in one pass over the arguments.
 */
#include "startup.h"

namespace {
const QString kRegionPrefix = QStringLiteral("--region=");
} // namespace

StartupScan prescanArguments(const QStringList &args)
{
    StartupScan scan;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg.startsWith(kRegionPrefix)) {
            // A bare "--region=" gives an empty code with hasRegion still true.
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
    // An index of -1, meaning no region argument, leaves the list unchanged.
    if (regionArgIndex >= 0 && regionArgIndex < args.size())
        args.removeAt(regionArgIndex);
    return args;
}
