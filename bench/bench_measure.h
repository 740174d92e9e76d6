#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Small helpers of the benchmarks: timing outside programs, this process's
// processor time and peak memory, and the machine's load.
namespace BenchMeasure {

struct ProgramRun
{
    bool ok = false; // started, ended normally with exit code 0
    double seconds = -1;
    QString output; // standard output
    QString errors; // standard error, for the report when the run failed
};

// Runs a program to its end, with env added to this process's environment.
ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QMap<QString, QString> &env = {});

// Runs several programs at once and returns the seconds until the last ends,
// or -1 when any failed.
double runTogether(const QString &program, const QList<QStringList> &argumentLists);

// The first word of md5sum's output for a file, or an empty text.
QString md5sumDigest(const QString &output);

// Processor time of this process, all threads, in seconds.
double cpuSeconds();

// Peak resident memory of this process in MiB (VmHWM).
double peakMemoryMiB();

// "load 1.23 0.98 0.75, 2 cores": the state of the machine at this moment.
QString machineState();

} // namespace BenchMeasure
