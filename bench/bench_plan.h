#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

// How the benchmarks pair a run of ours with a run of the reference, and how
// they judge the figures. No timing and no network here: the bench's own
// tests drive this with stand-in sides.
namespace BenchPlan {

enum class Side { Ours, Reference };

// Pair counts below this are allowed for quick looks, never by default.
constexpr int kDefaultPairs = 10;

// Rounds a requested pair count up to an even number of at least 2, so that
// each side runs first equally often.
int pairCount(int requested);

// The order of the two sides in pair pairIndex: ours first in even pairs,
// the reference first in odd ones.
QList<Side> order(int pairIndex);

// What both sides of a pair fetch: the same address and digest, into the
// same folder, leaving the same files behind.
struct Job
{
    QString url;
    QString md5;
    qint64 size = 0;
    QString folder;       // emptied before every side
    QStringList outputs;  // files each side must leave, relative to folder
};

// Named measurements of one side's run; empty when the run failed.
using Figures = QMap<QString, double>;
using SideRun = std::function<Figures(const Job &job)>;

struct Pair
{
    Side first = Side::Ours;
    Figures ours;
    Figures reference;
};

// Removes everything inside folder (the folder stays). False when something
// could not be removed.
bool emptyFolder(const QString &folder);

// True when every output exists below job.folder with exactly job.size bytes.
bool outputsComplete(const Job &job, QString *problem = nullptr);

// Runs pairs in alternating order. Before each side the job's folder is
// emptied, so neither side finds files of the other or of an earlier run, and
// after each side its outputs must be complete; the folder is emptied again
// at the end. Stops at the first failure, with the reason in *problem, and
// returns the pairs finished so far. progress, when given, hears of each
// finished pair.
QList<Pair> runPairs(int pairs, const Job &job, const SideRun &ours, const SideRun &reference,
                     QString *problem = nullptr, const std::function<void(int, const Pair &)> &progress = {});

// The median and range of a list of values.
struct Spread
{
    int count = 0;
    double median = 0;
    double min = 0;
    double max = 0;
};
Spread spread(QList<double> values);

// A figure's goal. Most are judged on the median of their pairs; a limit that
// must hold in every run (peak memory) on the worst run.
struct Goal
{
    enum Direction { AtLeast, AtMost };
    enum Basis { Median, EveryRun };
    Direction direction = AtLeast;
    double value = 0;
    Basis basis = Median;
};
bool met(const Spread &s, const Goal &goal);

// "name: median M [min–max], N runs, goal >= G: met" with the given unit
// ("x" for ratios, " MiB", " %").
QString figureLine(const QString &name, const Spread &s, const Goal &goal, const QString &unit);

// "name: median M [min–max], N runs; no goal": a figure shown beside one
// that is judged.
QString spreadLine(const QString &name, const Spread &s, const QString &unit);

// Per pair, the figure numeratorKey of one side over denominatorKey of the
// other: reference time over ours for speed (above 1 is faster than the
// reference), ours over the reference for the start-up (below 1 is faster).
QList<double> ratios(const QList<Pair> &pairs, Side numeratorSide, const QString &numeratorKey,
                     Side denominatorSide, const QString &denominatorKey);
QList<double> values(const QList<Pair> &pairs, Side side, const QString &key);

} // namespace BenchPlan
