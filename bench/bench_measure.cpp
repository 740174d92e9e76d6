/*
 * Times outside programs with a wall clock and reads processor time, peak memory and load from
 * getrusage and /proc. The functions share no state, so they can be called in any order. Failure
 * comes back in the value itself: an unset ok flag, -1, or a "?" in place of the load.
 */
#include "bench_measure.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <memory>
#include <sys/resource.h>
#include <vector>

namespace BenchMeasure {

ProgramRun runProgram(const QString &program, const QStringList &arguments, const QMap<QString, QString> &env)
{
    QProcess process;
    if (!env.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = env.cbegin(); it != env.cend(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
    }
    ProgramRun run;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    // No time limit: a program that hangs holds the caller here. A program that could not start
    // gives false, which leaves ok unset.
    const bool ended = process.waitForFinished(-1);
    // Taken before the output is decoded, so that work is not counted.
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    run.ok = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

double runTogether(const QString &program, const QList<QStringList> &argumentLists)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    QElapsedTimer clock;
    clock.start();
    for (const QStringList &args : argumentLists) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Without a pipe, a program that is not being waited for yet cannot block on unread
        // output.
        processes.back()->setStandardOutputFile(QProcess::nullDevice());
        processes.back()->start(program, args);
    }
    bool ok = true;
    // The wait stands before ok in the condition, so every program is waited for even after one
    // has failed.
    for (auto &p : processes)
        ok = p->waitForFinished(-1) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0 && ok;
    return ok ? clock.nsecsElapsed() / 1e9 : -1;
}

QString md5sumDigest(const QString &output)
{
    return output.section(QLatin1Char(' '), 0, 0).trimmed().toLower();
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel gives the value in kB: "VmHWM: 65536 kB" becomes 65536 / 1024 = 64 MiB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

QString machineState()
{
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    QString load = QStringLiteral("?");
    if (loadavg.open(QIODevice::ReadOnly))
        load = QString::fromLatin1(loadavg.readAll()).section(QLatin1Char(' '), 0, 2);
    return QStringLiteral("load %1, %2 cores").arg(load).arg(QThread::idealThreadCount());
}

} // namespace BenchMeasure
