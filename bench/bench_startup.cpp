// The window's costs outside the downloads:
//
// - start-up: exec of ZorvDeployTool (window mode) to its window shown,
//   against a bare QApplication and QMainWindow (bench_bare_window), in pairs
//   of alternating order. Both print the steady clock once their first
//   expose has been handled and end there (first_show_probe.h; only a build
//   with the bench option has that way out).
// - polling: the processor time ZorvDeployTool spends, in command-line mode,
//   while an installer runs and the engine polls its progress file.
//
//   bench_startup [--pairs K] [--poll-runs N] [--poll-seconds S] [--series startup,poll]

#include "bench_measure.h"
#include "bench_plan.h"
#include "deploy_fixture.h"
#include "first_show_probe.h"
#include "test_pki.h"
#include "test_sandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

using namespace BenchPlan;

namespace {

QString siblingProgram(const QString &name)
{
    for (const QString &dir : {QCoreApplication::applicationDirPath(), QCoreApplication::applicationDirPath() + "/../bin"}) {
        const QString path = QDir(dir).absoluteFilePath(name);
        if (QFileInfo(path).isExecutable())
            return QDir::cleanPath(path);
    }
    return QString();
}

// The test sandbox (test_sandbox.h) gives the programs a home, temporary
// folder and registry of the bench's own, so they find no earlier
// installation, take no lock another run holds and write nothing outside it;
// their network goes to a closed loopback port.
QProcessEnvironment benchEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZORV_SERVICE_URL", "http://127.0.0.1:9");
    env.insert("ZORV_GA4_ENDPOINT", "http://127.0.0.1:9/mp/collect");
    return env;
}

// Milliseconds from just before the program is started to its first show,
// or -1.
double timeToFirstShow(const QString &program, QProcessEnvironment env)
{
    env.insert("ZORV_BENCH_EXIT_AFTER_SHOW", "1");
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    const long long start = FirstShowProbe::steadyNanoseconds();
    process.start(program, QStringList{});
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    const QString out = QString::fromLatin1(process.readAllStandardOutput());
    const long long shown = out.section("shown=", 1).trimmed().toLongLong();
    return shown > start ? (shown - start) / 1e6 : -1;
}

// Processor time of every thread of a process, in seconds (the scheduler's
// nanosecond count, not the 10 ms ticks of /proc/<pid>/stat).
double processCpuSeconds(qint64 pid)
{
    double total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + '/' + tid + "/schedstat");
        if (stat.open(QIODevice::ReadOnly))
            total += QString::fromLatin1(stat.readAll()).section(' ', 0, 0).toDouble() / 1e9;
    }
    return total;
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Percent of one core that ZorvDeployTool uses during seconds of an
// installer's run, or -1.
double pollingCpuPercent(const QString &tool, const QString &installer, const QProcessEnvironment &env, int seconds)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, {"--launcherPath=" + installer, "--agreeEula=true"});
    if (!process.waitForStarted(30000))
        return -1;
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!output.contains("Installer started for ZorvLauncher") && waited.elapsed() < 30000
           && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        output += process.readAll();
    }
    if (!output.contains("Installer started for ZorvLauncher")) {
        std::fprintf(stderr, "%s\n", output.constData());
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // The first polls settle before the window opens.
    pause(500);
    const double cpuBefore = processCpuSeconds(process.processId());
    QElapsedTimer clock;
    clock.start();
    pause(seconds * 1000);
    const double cpu = processCpuSeconds(process.processId()) - cpuBefore;
    const double wall = clock.nsecsElapsed() / 1e9;
    const bool stillRunning = process.state() == QProcess::Running;
    process.kill();
    process.waitForFinished();
    return stillRunning ? 100.0 * cpu / wall : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    TestSandbox sandbox;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"pairs", "Start-up pairs, rounded up to an even number (default 20).", "k", "20"});
    parser.addOption({"poll-runs", "Runs of the polling figure (default 10).", "n", "10"});
    parser.addOption({"poll-seconds", "Seconds measured per polling run (default 5).", "s", "5"});
    parser.addOption({"series", "Figures to measure (default all): startup, poll.", "list", "startup,poll"});
    parser.process(app);
    const QStringList series = parser.value("series").split(',', Qt::SkipEmptyParts);
    const int pairs = pairCount(parser.value("pairs").toInt());

    const QString tool = siblingProgram("ZorvDeployTool");
    const QString bare = siblingProgram("bench_bare_window");
    if (tool.isEmpty() || bare.isEmpty()) {
        std::fprintf(stderr, "ZorvDeployTool or bench_bare_window is not built\n");
        return 2;
    }
    QTemporaryDir scratch(QDir::tempPath() + "/zorv-bench-startup-XXXXXX");
    if (!scratch.isValid())
        return 2;

    QTextStream out(stdout);
    const auto say = [&](const QString &line) {
        out << line << "\n";
        out.flush();
    };
    say(QStringLiteral("%1, platform %2").arg(tool, qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen")));
    say(QStringLiteral("Machine at start: %1").arg(BenchMeasure::machineState()));
    QStringList summary;

    if (series.contains("startup")) {
        const QProcessEnvironment env = benchEnvironment();
        const auto side = [&env](const QString &program) {
            return [&env, program](const Job &) -> Figures {
                const double ms = timeToFirstShow(program, env);
                return ms > 0 ? Figures{{"ms", ms}} : Figures{};
            };
        };
        // One unrecorded run each, so that neither pays for a cold disk cache.
        if (timeToFirstShow(tool, env) < 0 || timeToFirstShow(bare, env) < 0) {
            say("start-up failed: the programs did not report their first show (is this a build with "
                "-DZORV_BUILD_BENCH=ON?)");
            return 4;
        }
        QString problem;
        const Job job{QString(), QString(), 0, scratch.filePath("startup-run"), {}};
        const QList<Pair> done = runPairs(pairs, job, side(tool), side(bare), &problem, [&](int index, const Pair &p) {
            say(QStringLiteral("start-up pair %1 (%2 first; %3): ZorvDeployTool %4 ms, bare window %5 ms")
                    .arg(index + 1)
                    .arg(p.first == Side::Ours ? "ours" : "bare")
                    .arg(BenchMeasure::machineState())
                    .arg(p.ours.value("ms"), 0, 'f', 1)
                    .arg(p.reference.value("ms"), 0, 'f', 1));
        });
        if (done.size() < pairs) {
            say("start-up failed: " + problem);
            return 4;
        }
        const Spread ours = spread(values(done, Side::Ours, "ms"));
        const Spread reference = spread(values(done, Side::Reference, "ms"));
        summary << figureLine(QStringLiteral("window start-up, exec to shown, vs bare QApplication + QMainWindow "
                                             "(%1 ms vs %2 ms)")
                                  .arg(ours.median, 0, 'f', 1)
                                  .arg(reference.median, 0, 'f', 1),
                              spread(ratios(done, Side::Ours, "ms", Side::Reference, "ms")), {Goal::AtMost, 2.0}, "x");
    }

    if (series.contains("poll")) {
        const QString root = scratch.filePath("poll");
        TestSigner signer;
        // Points this process's trust settings, and so the sandbox's, at the
        // signer.
        if (!QDir().mkpath(root + "/pki") || !signer.setUp(root + "/pki")) {
            say("polling failed: " + signer.error());
            return 4;
        }
        const QProcessEnvironment env = benchEnvironment();
        InstallerFolder folder(signer);
        const int seconds = qMax(1, parser.value("poll-seconds").toInt());
        // Writes a new value every half second, as a real installer does,
        // and outlasts the measured window.
        QStringList script;
        for (int step = 0; step < 2 * seconds + 10; ++step)
            script << QStringLiteral("progress %1").arg(step % 100) << QStringLiteral("sleep 500");
        const QString installer = folder.signedInstaller("launcher", script);
        if (installer.isEmpty()) {
            say("polling failed: could not make the installer");
            return 4;
        }
        QList<double> percents;
        for (int run = 0; run < qMax(1, parser.value("poll-runs").toInt()); ++run) {
            const double percent = pollingCpuPercent(tool, installer, env, seconds);
            if (percent < 0) {
                say("polling failed: the installer did not run");
                return 4;
            }
            percents << percent;
            say(QStringLiteral("polling run %1 (%2): %3 % of a core over %4 s")
                    .arg(run + 1)
                    .arg(BenchMeasure::machineState())
                    .arg(percent, 0, 'f', 3)
                    .arg(seconds));
        }
        summary << figureLine(QStringLiteral("CPU while an installer's progress file is polled"), spread(percents),
                              {Goal::AtMost, 0.5}, " %");
    }

    say(QStringLiteral("Machine at end: %1").arg(BenchMeasure::machineState()));
    say(QString());
    for (const QString &line : qAsConst(summary))
        say(line);
    return 0;
}
