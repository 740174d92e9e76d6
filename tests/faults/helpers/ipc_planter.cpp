// Run as the attacker: makes what Qt makes for a QSharedMemory keyed
// "ZorvDeployToolMutex" in $TMPDIR (key files, System V segment and
// semaphore), as any user can.
//   ipc_planter hold   keeps the segment attached until killed
//   ipc_planter zero   leaves the segment behind and the semaphore at 0, so
//                      that whoever waits for it waits for ever
#include <QCoreApplication>
#include <QDir>
#include <QSharedMemory>

#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QSharedMemory memory(QStringLiteral("ZorvDeployToolMutex"));
    if (!memory.create(1))
        return 2;
    if (argc > 1 && std::strcmp(argv[1], "zero") == 0) {
        const QStringList semaphores =
            QDir(QDir::tempPath()).entryList({QStringLiteral("qipc_systemsem_*")}, QDir::Files | QDir::System);
        for (const QString &name : semaphores) {
            const key_t key = ::ftok(QFile::encodeName(QDir::tempPath() + '/' + name).constData(), 'Q');
            const int id = ::semget(key, 1, 0);
            if (id == -1 || ::semctl(id, 0, SETVAL, 0) != 0)
                return 3;
        }
        std::printf("planted %d\n", int(semaphores.size()));
        std::fflush(stdout);
        ::_exit(semaphores.isEmpty() ? 4 : 0);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
