// Holds the single-instance key until killed, standing in for a running
// installer.
#include "startup.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    SingleInstanceGuard guard;
    std::printf(guard.acquire() ? "ready\n" : "refused\n");
    std::fflush(stdout);
    return app.exec();
}
