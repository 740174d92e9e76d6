#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Small helpers of the benchmark: timing outside programs, the median of
// paired ratios and the peak memory of this process.
namespace BenchMeasure {

// Runs a program to its end and returns the seconds it took, or -1.
double runProgram(const QString &program, const QStringList &arguments);

// Runs several programs at once and returns the seconds until the last ends.
double runTogether(const QString &program, const QList<QStringList> &argumentLists);

double median(QList<double> values);

// Peak resident memory of this process in MiB since the last reset.
double peakMemoryMiB();
void resetPeakMemory();

} // namespace BenchMeasure
