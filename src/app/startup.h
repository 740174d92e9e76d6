#pragma once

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

// Guard against a second running instance of the same user, keyed
// "ZorvDeployToolMutex". It never waits: acquire decides at once. Only a live
// instance counts (nothing a killed process left behind does), and nothing
// another user can create is taken for one. Windows: a named section in the
// session's own namespace (instance_guard_win.cpp). Elsewhere: a lock on a key
// file in a folder that only the user can write (instance_guard_posix.cpp).
class SingleInstanceGuard final
{
public:
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    Q_DISABLE_COPY_MOVE(SingleInstanceGuard)

    // True when no other live instance holds the key.
    bool acquire();

private:
    struct Held;
    std::unique_ptr<Held> m_held;
};
