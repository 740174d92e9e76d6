// Compares the project's downloads, each run to a verified file as a user
// waits for it, with curl and md5sum on generated files served over
// loopback, in pairs of alternating order (bench_plan.h): each side starts on
// an empty folder, fetches the same file and must leave it complete. Prints
// each pair, then every figure as its median and range against its goal.
//
//   bench_download [--size-mib N] [--pairs K] [--dir PATH] [--series fetch,parallel,link,md5]
//                  [--link-mbit R]
//
// fetch: one installer, the whole zorv_demo_fetch run (lookup, transfer,
// MD5), against the slower of curl -o alone and md5sum alone, and against
// curl -o then md5sum. parallel: the window's real case, Launcher and Render
// at once in a process that shows the window, against two curl -o && md5sum
// pipelines started together, and the peak memory of that process. link: the
// fetch run on a link of known speed (R Mbit/s), against curl -o alone and
// curl -o then md5sum; scripts/bench-download.sh runs it in a network
// namespace whose loopback it shapes. md5 (not by default): the digest of a
// downloaded file against md5sum.
//
// The server runs in a child process (this program with --serve), so the
// figures of our side are those of the downloader alone.

#include "bench_measure.h"
#include "bench_plan.h"
#include "download_manager.h"
#include "download_run.h"
#include "loopback_server.h"
#include "test_sandbox.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace BenchPlan;

namespace {

// Both products point at the same file: the window's two downloads and the
// two reference pipelines fetch the same bytes twice.
const QString kPath = QStringLiteral("/dl/Big-Setup.exe");
const QString kFile = QStringLiteral("Big-Setup.exe");
const QStringList kProducts{QStringLiteral("ZorvLauncher"), QStringLiteral("ZorvRender")};

int serve(qint64 size)
{
    LoopbackServer server;
    if (!server.start())
        return 1;
    server.servePattern(kPath, size);
    ServiceAnswer answer;
    answer.downloadUrl = server.url(kPath);
    answer.size = double(size);
    answer.md5 = LoopbackServer::patternMd5(size);
    answer.version = QStringLiteral("1.0");
    for (const QString &product : kProducts)
        server.setServiceAnswer(product, answer);
    std::printf("%s %s\n", qPrintable(server.baseUrl()), qPrintable(answer.md5.toString()));
    std::fflush(stdout);
    // Serve until the parent closes our input.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

double timeWorkerMd5(const QString &path, const QString &expected)
{
    QString digest;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QThread> worker(QThread::create([&] { digest = DownloadManager::computeFileMd5(path); }));
    worker->start();
    worker->wait();
    const double seconds = clock.nsecsElapsed() / 1e9;
    return digest == expected ? seconds : -1;
}

QString siblingProgram(const QString &name)
{
    for (const QString &dir : {QCoreApplication::applicationDirPath(), QCoreApplication::applicationDirPath() + "/../bin"}) {
        const QString path = QDir(dir).absoluteFilePath(name);
        if (QFileInfo(path).isExecutable())
            return QDir::cleanPath(path);
    }
    return QString();
}

// curl -o into the job's folder, then md5sum of the result, which must be
// the job's digest: each alone, the slower of the two, and both in a row.
Figures curlThenMd5sum(const QString &curl, const QString &md5sum, const Job &job)
{
    const QString file = QDir(job.folder).filePath(job.outputs.first());
    const BenchMeasure::ProgramRun fetch =
        BenchMeasure::runProgram(curl, {"-s", "-f", "--create-dirs", "-o", file, job.url});
    if (!fetch.ok)
        return {};
    const BenchMeasure::ProgramRun digest = BenchMeasure::runProgram(md5sum, {file});
    if (!digest.ok || BenchMeasure::md5sumDigest(digest.output) != job.md5)
        return {};
    return {{"curl", fetch.seconds},
            {"md5sum", digest.seconds},
            {"slower", std::max(fetch.seconds, digest.seconds)},
            {"total", fetch.seconds + digest.seconds}};
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string(argv[1]) == "--serve")
        return serve(QByteArray(argv[2]).toLongLong());

    // The window of the parallel figure's child checks and creates its
    // default folders on start, as the product does; the sandbox keeps them,
    // and everything else the children write, out of the real machine.
    TestSandbox sandbox;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"size-mib", "Installer size in MiB (default 512).", "n", "512"});
    parser.addOption({"pairs", "Pairs per figure, rounded up to an even number (default 10).", "k",
                      QString::number(kDefaultPairs)});
    parser.addOption({"dir", "Folder for the downloaded files (default: temporary folder).", "path"});
    parser.addOption({"series", "Figures to measure (default fetch,parallel): fetch, parallel, link, md5.", "list",
                      "fetch,parallel"});
    parser.addOption({"link-mbit", "The shaped link's rate, for the link figure's name (default 800).", "r", "800"});
    parser.process(app);

    const qint64 mib = 1024 * 1024;
    const qint64 size = parser.value("size-mib").toLongLong() * mib;
    const int pairs = pairCount(parser.value("pairs").toInt());
    const QStringList series = parser.value("series").split(',', Qt::SkipEmptyParts);
    const QString curl = QStandardPaths::findExecutable("curl");
    const QString md5sum = QStandardPaths::findExecutable("md5sum");
    const QString sh = QStandardPaths::findExecutable("sh");
    const QString fetchTool = siblingProgram("zorv_demo_fetch");
    const QString windowTool = siblingProgram("bench_window_downloads");
    if (size <= 0 || curl.isEmpty() || md5sum.isEmpty() || sh.isEmpty()) {
        std::fprintf(stderr, "needs a positive size, curl, md5sum and sh\n");
        return 2;
    }
    if (((series.contains("fetch") || series.contains("link")) && fetchTool.isEmpty()) ||
        (series.contains("parallel") && windowTool.isEmpty())) {
        std::fprintf(stderr, "zorv_demo_fetch or bench_window_downloads is not built\n");
        return 2;
    }
    QTemporaryDir scratch(parser.isSet("dir") ? parser.value("dir") + "/bench-XXXXXX"
                                              : QDir::tempPath() + "/zorv-bench-XXXXXX");
    if (!scratch.isValid())
        return 2;

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {"--serve", QString::number(size)});
    if (!server.waitForReadyRead(120000))
        return 3;
    const QStringList hello = QString::fromLatin1(server.readLine()).trimmed().split(' ');
    if (hello.size() != 2)
        return 3;
    const QString base = hello[0];
    qputenv("ZORV_SERVICE_URL", base.toUtf8());
    // Nothing may leave the machine: analytics of the window child go to a
    // closed loopback port.
    qputenv("ZORV_GA4_ENDPOINT", "http://127.0.0.1:9/mp/collect");
    qInstallMessageHandler(quietDebug);

    QTextStream out(stdout);
    const auto say = [&](const QString &line) {
        out << line << "\n";
        out.flush();
    };
    say(QStringLiteral("Installers of %1 MiB over %2, %3 pairs per figure, in %4")
            .arg(size / mib)
            .arg(base)
            .arg(pairs)
            .arg(scratch.path()));
    say(QStringLiteral("Machine at start: %1").arg(BenchMeasure::machineState()));

    const QString runFolder = scratch.filePath("run");
    // A downloader puts each product's installer in a folder of the
    // product's name inside its target; curl writes to the same paths.
    const QString launcherFile = kProducts[0] + "/" + kFile;
    const Job one{base + kPath, hello[1], size, runFolder, {launcherFile}};
    const Job both{base + kPath, hello[1], size, runFolder, {launcherFile, kProducts[1] + "/" + kFile}};
    const QString sizeText = QStringLiteral("%1 MiB").arg(size / mib);
    QStringList summary;
    QString problem;
    const auto pairLine = [&](const QString &name) {
        return [&, name](int index, const Pair &pair) {
            QStringList parts;
            for (const auto &[side, figures] : {std::make_pair(QStringLiteral("ours"), pair.ours),
                                                std::make_pair(QStringLiteral("reference"), pair.reference)}) {
                QStringList items;
                for (auto it = figures.cbegin(); it != figures.cend(); ++it)
                    items << QStringLiteral("%1 %2").arg(it.key()).arg(it.value(), 0, 'f', 2);
                parts << side + ": " + items.join(", ");
            }
            say(QStringLiteral("%1 pair %2 (%3 first; %4): %5")
                    .arg(name)
                    .arg(index + 1)
                    .arg(pair.first == Side::Ours ? "ours" : "reference")
                    .arg(BenchMeasure::machineState())
                    .arg(parts.join("; ")));
        };
    };
    const auto failed = [&](const QString &name) {
        say(QStringLiteral("%1 failed: %2").arg(name, problem));
        server.closeWriteChannel();
        server.waitForFinished(10000);
        return 4;
    };
    // The whole zorv_demo_fetch run: lookup, transfer and MD5 of the Launcher.
    const auto wholeFetch = [&](const Job &job) -> Figures {
        const BenchMeasure::ProgramRun run =
            BenchMeasure::runProgram(fetchTool, {"--target", job.folder, kProducts[0]});
        if (!run.ok || !run.output.startsWith(kProducts[0] + "=")) {
            std::fprintf(stderr, "%s", qPrintable(run.errors));
            return {};
        }
        return {{"total", run.seconds}};
    };
    const auto curlAndMd5sum = [&](const Job &job) { return curlThenMd5sum(curl, md5sum, job); };

    if (series.contains("fetch")) {
        const QList<Pair> done = runPairs(pairs, one, wholeFetch, curlAndMd5sum, &problem, pairLine("fetch"));
        if (done.size() < pairs)
            return failed("fetch");
        summary << figureLine(QStringLiteral("one installer, whole run, %1: time vs the slower of curl -o alone "
                                             "and md5sum alone")
                                  .arg(sizeText),
                              spread(ratios(done, Side::Ours, "total", Side::Reference, "slower")),
                              {Goal::AtMost, 1.05}, "x");
        summary << spreadLine(QStringLiteral("one installer, whole run, %1: speed vs curl -o then md5sum").arg(sizeText),
                              spread(ratios(done, Side::Reference, "total", Side::Ours, "total")), "x");
    }

    if (series.contains("parallel")) {
        // Our side runs in a child that links what ZorvDeployTool links and
        // shows the installer window while it downloads, so its peak memory
        // is that of the real program.
        const auto ours = [&](const Job &job) -> Figures {
            const BenchMeasure::ProgramRun run = BenchMeasure::runProgram(
                windowTool, {"--target", job.folder, "--products", kProducts.join(',')},
                {{"QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen")}});
            const DownloadRun downloads = fromLine(run.output);
            const double peak = run.output.section("peak=", 1).section(' ', 0, 0).toDouble();
            if (!run.ok || !downloads.ok || peak <= 0) {
                std::fprintf(stderr, "%s", qPrintable(run.errors));
                return {};
            }
            return {{"total", downloads.total}, {"cpu", downloads.cpu}, {"peak", peak}};
        };
        // Each pipeline fails unless md5sum finds the announced digest.
        const auto reference = [&](const Job &job) -> Figures {
            QList<QStringList> args;
            for (const QString &output : job.outputs)
                args << QStringList{"-c", "\"$1\" -s -f --create-dirs -o \"$2\" \"$3\" && \"$4\" \"$2\" | grep -q \"^$5 \"",
                                    "sh", curl, QDir(job.folder).filePath(output), job.url, md5sum, job.md5};
            const double seconds = BenchMeasure::runTogether(sh, args);
            if (seconds <= 0)
                return {};
            return {{"total", seconds}};
        };
        const QList<Pair> done = runPairs(pairs, both, ours, reference, &problem, pairLine("parallel"));
        if (done.size() < pairs)
            return failed("parallel");
        summary << figureLine(QStringLiteral("Launcher and Render at once, %1 each, until both are verified: speed "
                                             "vs two curl -o && md5sum pipelines")
                                  .arg(sizeText),
                              spread(ratios(done, Side::Reference, "total", Side::Ours, "total")),
                              {Goal::AtLeast, 1.3}, "x");
        summary << figureLine(QStringLiteral("peak memory of the real program, window shown, two downloads"),
                              spread(values(done, Side::Ours, "peak")), {Goal::AtMost, 64, Goal::EveryRun}, " MiB");
    }

    if (series.contains("link")) {
        const QString name = QStringLiteral("a link of %1 Mbit/s, %2").arg(parser.value("link-mbit"), sizeText);
        const QList<Pair> done = runPairs(pairs, one, wholeFetch, curlAndMd5sum, &problem, pairLine("link"));
        if (done.size() < pairs)
            return failed("link");
        summary << figureLine(name + QStringLiteral(": time vs curl -o alone"),
                              spread(ratios(done, Side::Ours, "total", Side::Reference, "curl")),
                              {Goal::AtMost, 1.03}, "x");
        summary << figureLine(name + QStringLiteral(": speed vs curl -o then md5sum"),
                              spread(ratios(done, Side::Reference, "total", Side::Ours, "total")),
                              {Goal::AtLeast, 1.15}, "x");
    }

    if (series.contains("md5")) {
        // Both digest the same downloaded file, which stays in the page cache
        // and outside the folder the pairs empty.
        const QString input = scratch.filePath("md5-input/" + kFile);
        if (!curlThenMd5sum(curl, md5sum, {one.url, one.md5, size, scratch.filePath("md5-input"), {kFile}})
                 .contains("md5sum")) {
            problem = QStringLiteral("could not fetch the input file");
            return failed("md5");
        }
        const Job digestJob{one.url, one.md5, size, runFolder, {}};
        const auto ours = [&](const Job &job) -> Figures {
            const double seconds = timeWorkerMd5(input, job.md5);
            return seconds > 0 ? Figures{{"md5", seconds}} : Figures{};
        };
        const auto reference = [&](const Job &job) -> Figures {
            const BenchMeasure::ProgramRun run = BenchMeasure::runProgram(md5sum, {input});
            if (!run.ok || BenchMeasure::md5sumDigest(run.output) != job.md5)
                return {};
            return {{"md5", run.seconds}};
        };
        const QList<Pair> done = runPairs(pairs, digestJob, ours, reference, &problem, pairLine("md5"));
        QFile::remove(input);
        if (done.size() < pairs)
            return failed("md5");
        summary << figureLine(QStringLiteral("MD5 of a downloaded file vs md5sum"),
                              spread(ratios(done, Side::Reference, "md5", Side::Ours, "md5")), {Goal::AtLeast, 0.95},
                              "x");
    }

    server.closeWriteChannel();
    server.waitForFinished(10000);

    say(QStringLiteral("Machine at end: %1").arg(BenchMeasure::machineState()));
    say(QString());
    for (const QString &line : qAsConst(summary))
        say(line);
    return 0;
}
