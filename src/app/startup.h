#pragma once

#include <QSharedMemory>
#include <QStringList>

#include <memory>

// What the pre-scan of the arguments found.
struct StartupScan
{
    bool commandLineMode = false;
    // Index of the last "--region=" argument, -1 when there is none.
    int regionArgIndex = -1;
    // Code of that argument; unset when there is none.
    QString regionCode;
    bool hasRegion = false;
};

// Scans arguments 1..n-1: "--region=<code>" stores a region (the last one
// wins), any other argument beginning with a dash selects command-line mode.
StartupScan prescanArguments(const QStringList &args);

// The engine's argument list: the application's arguments without the one
// consumed "--region=" element.
QStringList argumentsForEngine(QStringList args, int regionArgIndex);

// Guard against a second running instance, keyed "ZorvDeployToolMutex".
// A segment left behind by a killed process does not count as running.
class SingleInstanceGuard final
{
public:
    SingleInstanceGuard();
    Q_DISABLE_COPY_MOVE(SingleInstanceGuard)

    // True when no other live instance holds the key.
    bool acquire();

private:
    std::unique_ptr<QSharedMemory> m_memory;
};
