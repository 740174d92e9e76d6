// Compares the project's downloads with curl and md5sum on generated files
// served over loopback, in pairs of alternating order (bench_plan.h): each
// side starts on an empty folder, fetches the same file and must leave it
// complete. Prints each pair, then every figure as its median and range
// against its goal.
//
//   bench_download [--size-mib N] [--fetch-size-mib M] [--pairs K] [--dir PATH]
//                  [--series fetch,transfer,parallel,md5]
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

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace BenchPlan;

namespace {

const QString kBigPath = QStringLiteral("/dl/Big-Setup.exe");
const QString kFetchPath = QStringLiteral("/dl/Fetch-Setup.exe");
// The in-process downloads ask for Render, the whole-program run for the
// Launcher, so the two can be served with different sizes.
const QString kBigProduct = QStringLiteral("ZorvRender");
const QString kFetchProduct = QStringLiteral("ZorvLauncher");

int serve(qint64 size, qint64 fetchSize)
{
    LoopbackServer server;
    if (!server.start())
        return 1;
    const auto publish = [&](const QString &product, const QString &path, qint64 bytes) {
        server.servePattern(path, bytes);
        ServiceAnswer answer;
        answer.downloadUrl = server.url(path);
        answer.size = double(bytes);
        answer.md5 = LoopbackServer::patternMd5(bytes);
        answer.version = QStringLiteral("1.0");
        server.setServiceAnswer(product, answer);
        return answer.md5.toString();
    };
    const QString bigMd5 = publish(kBigProduct, kBigPath, size);
    const QString fetchMd5 = publish(kFetchProduct, kFetchPath, fetchSize);
    std::printf("%s %s %s\n", qPrintable(server.baseUrl()), qPrintable(bigMd5), qPrintable(fetchMd5));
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

// curl -o into the job's folder; with md5sum also the digest of the result,
// which must be the job's.
Figures curlRun(const QString &curl, const QString &md5sum, const Job &job, bool withMd5)
{
    const QString file = QDir(job.folder).filePath(job.outputs.first());
    const BenchMeasure::ProgramRun fetch =
        BenchMeasure::runProgram(curl, {"-s", "-f", "--create-dirs", "-o", file, job.url});
    if (!fetch.ok)
        return {};
    Figures f{{"transfer", fetch.seconds}, {"total", fetch.seconds}};
    if (withMd5) {
        const BenchMeasure::ProgramRun digest = BenchMeasure::runProgram(md5sum, {file});
        if (!digest.ok || BenchMeasure::md5sumDigest(digest.output) != job.md5)
            return {};
        f["md5"] = digest.seconds;
        f["total"] = fetch.seconds + digest.seconds;
    }
    return f;
}

Figures fromDownloadRun(const DownloadRun &run)
{
    if (!run.ok)
        return {};
    return {{"transfer", run.transfer}, {"total", run.total}, {"cpu", run.cpu}};
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::string(argv[1]) == "--serve")
        return serve(QByteArray(argv[2]).toLongLong(), QByteArray(argv[3]).toLongLong());

    // The window of the parallel figure's child checks and creates its
    // default folders on start, as the product does; the sandbox keeps them,
    // and everything else the children write, out of the real machine.
    TestSandbox sandbox;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"size-mib", "File size in MiB of the transfer and parallel figures (default 1024).", "n", "1024"});
    parser.addOption({"fetch-size-mib", "File size in MiB of the whole-program figure (default 512).", "n", "512"});
    parser.addOption({"pairs", "Pairs per figure, rounded up to an even number (default 10).", "k",
                      QString::number(kDefaultPairs)});
    parser.addOption({"dir", "Folder for the downloaded files (default: temporary folder).", "path"});
    parser.addOption({"series", "Figures to measure (default all): fetch, transfer, parallel, md5.", "list",
                      "fetch,transfer,parallel,md5"});
    parser.process(app);

    const qint64 mib = 1024 * 1024;
    const qint64 size = parser.value("size-mib").toLongLong() * mib;
    const qint64 fetchSize = parser.value("fetch-size-mib").toLongLong() * mib;
    const int pairs = pairCount(parser.value("pairs").toInt());
    const QStringList series = parser.value("series").split(',', Qt::SkipEmptyParts);
    const QString curl = QStandardPaths::findExecutable("curl");
    const QString md5sum = QStandardPaths::findExecutable("md5sum");
    const QString fetchTool = siblingProgram("zorv_demo_fetch");
    const QString windowTool = siblingProgram("bench_window_downloads");
    if (size <= 0 || fetchSize <= 0 || curl.isEmpty() || md5sum.isEmpty()) {
        std::fprintf(stderr, "needs positive sizes, curl and md5sum\n");
        return 2;
    }
    if ((series.contains("fetch") && fetchTool.isEmpty()) || (series.contains("parallel") && windowTool.isEmpty())) {
        std::fprintf(stderr, "zorv_demo_fetch or bench_window_downloads is not built\n");
        return 2;
    }
    QTemporaryDir scratch(parser.isSet("dir") ? parser.value("dir") + "/bench-XXXXXX"
                                              : QDir::tempPath() + "/zorv-bench-XXXXXX");
    if (!scratch.isValid())
        return 2;

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(),
                 {"--serve", QString::number(size), QString::number(fetchSize)});
    if (!server.waitForReadyRead(120000))
        return 3;
    const QStringList hello = QString::fromLatin1(server.readLine()).trimmed().split(' ');
    if (hello.size() != 3)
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
    say(QStringLiteral("Files of %1 MiB (whole-program run: %2 MiB) over %3, %4 pairs per figure, in %5")
            .arg(size / mib)
            .arg(fetchSize / mib)
            .arg(base)
            .arg(pairs)
            .arg(scratch.path()));
    say(QStringLiteral("Machine at start: %1").arg(BenchMeasure::machineState()));

    const QString runFolder = scratch.filePath("run");
    // A downloader puts each product's installer in a folder of the
    // product's name inside its target; curl writes to the same paths.
    const QString bigFile = kBigProduct + "/Big-Setup.exe";
    const Job big{base + kBigPath, hello[1], size, runFolder, {bigFile}};
    const Job fetch{base + kFetchPath, hello[2], fetchSize, runFolder, {kFetchProduct + "/Fetch-Setup.exe"}};
    const Job three{base + kBigPath, hello[1], size, runFolder, {"1/" + bigFile, "2/" + bigFile, "3/" + bigFile}};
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

    if (series.contains("fetch")) {
        const auto ours = [&](const Job &job) -> Figures {
            const BenchMeasure::ProgramRun run =
                BenchMeasure::runProgram(fetchTool, {"--target", job.folder, kFetchProduct});
            if (!run.ok || !run.output.startsWith(kFetchProduct + "=")) {
                std::fprintf(stderr, "%s", qPrintable(run.errors));
                return {};
            }
            return {{"total", run.seconds}};
        };
        const auto reference = [&](const Job &job) { return curlRun(curl, md5sum, job, true); };
        const QList<Pair> done = runPairs(pairs, fetch, ours, reference, &problem, pairLine("fetch"));
        if (done.size() < pairs)
            return failed("fetch");
        summary << figureLine(QStringLiteral("whole zorv_demo_fetch run vs curl -o + md5sum, %1 MiB").arg(fetchSize / mib),
                              spread(ratios(done, Side::Reference, "total", Side::Ours, "total")),
                              {Goal::AtLeast, 1.6}, "x");
    }

    if (series.contains("transfer")) {
        const auto ours = [&](const Job &job) { return fromDownloadRun(runDownloads(kBigProduct, {job.folder})); };
        const auto reference = [&](const Job &job) { return curlRun(curl, md5sum, job, false); };
        const QList<Pair> done = runPairs(pairs, big, ours, reference, &problem, pairLine("transfer"));
        if (done.size() < pairs)
            return failed("transfer");
        summary << figureLine(QStringLiteral("transfer alone vs curl -o, %1 MiB").arg(size / mib),
                              spread(ratios(done, Side::Reference, "transfer", Side::Ours, "transfer")),
                              {Goal::AtLeast, 1.5}, "x");
    }

    if (series.contains("parallel")) {
        // Our side runs in a child that links what ZorvDeployTool links and
        // shows the installer window while it downloads, so its peak memory
        // is that of the real program.
        const auto ours = [&](const Job &job) -> Figures {
            const BenchMeasure::ProgramRun run =
                BenchMeasure::runProgram(windowTool, {"--target", job.folder, "--count", "3"},
                                         {{"QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen")}});
            const DownloadRun downloads = fromLine(run.output);
            const double peak = run.output.section("peak=", 1).section(' ', 0, 0).toDouble();
            if (!run.ok || !downloads.ok || peak <= 0) {
                std::fprintf(stderr, "%s", qPrintable(run.errors));
                return {};
            }
            Figures f = fromDownloadRun(downloads);
            f["peak"] = peak;
            return f;
        };
        const auto reference = [&](const Job &job) -> Figures {
            QList<QStringList> args;
            for (const QString &output : job.outputs)
                args << QStringList{"-s", "-f", "--create-dirs", "-o", QDir(job.folder).filePath(output), job.url};
            const double seconds = BenchMeasure::runTogether(curl, args);
            if (seconds <= 0)
                return {};
            return {{"transfer", seconds}};
        };
        const QList<Pair> done = runPairs(pairs, three, ours, reference, &problem, pairLine("parallel"));
        if (done.size() < pairs)
            return failed("parallel");
        summary << figureLine(QStringLiteral("three downloads in one process vs three curl processes"),
                              spread(ratios(done, Side::Reference, "transfer", Side::Ours, "transfer")),
                              {Goal::AtLeast, 1.0}, "x");
        summary << figureLine(
            QStringLiteral("peak memory, window shown, three %1 MiB downloads").arg(size / mib),
            spread(values(done, Side::Ours, "peak")), {Goal::AtMost, 64, Goal::EveryRun}, " MiB");
    }

    if (series.contains("md5")) {
        // Both digest the same downloaded file, which stays in the page cache
        // and outside the folder the pairs empty.
        const QString input = scratch.filePath("md5-input/Big-Setup.exe");
        if (!curlRun(curl, md5sum, {big.url, big.md5, size, scratch.filePath("md5-input"), {"Big-Setup.exe"}}, true)
                 .contains("md5")) {
            problem = QStringLiteral("could not fetch the input file");
            return failed("md5");
        }
        const Job digestJob{big.url, big.md5, size, runFolder, {}};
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
