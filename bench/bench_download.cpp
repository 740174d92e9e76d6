// Compares DownloadManager with curl and md5sum on a large file served over
// loopback, in the same run and in alternating order, and reports the
// median ratio of several pairs (reference time / our time: above 1 means
// faster than the reference) and the peak memory of this process.
//
//   bench_download [--size-mib N] [--pairs K] [--dir PATH]
//
// The server runs in a child process (this program with --serve), so the
// memory figures are those of the downloader alone.

#include "bench_measure.h"
#include "download_manager.h"
#include "loopback_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

const QString kFilePath = QStringLiteral("/dl/Big-Setup.exe");

int serve(qint64 size)
{
    LoopbackServer server;
    if (!server.start())
        return 1;
    server.servePattern(kFilePath, size);
    ServiceAnswer answer;
    answer.downloadUrl = server.url(kFilePath);
    answer.size = double(size);
    answer.md5 = LoopbackServer::patternMd5(size);
    answer.version = QStringLiteral("1.0");
    server.setServiceAnswer(QStringLiteral("ZorvRender"), answer);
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
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

struct Timings
{
    double total = -1;    // lookup, transfer and verification
    double transfer = -1; // first request of the file to its last byte
    double cpu = -1;      // processor time of this process, all threads
};

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs one downloader per target folder, all at once.
Timings runDownloads(const QStringList &targets)
{
    const InstallerRequest request{"ZorvRender", "latest", "windows", "x64", "en", "usa"};
    std::vector<std::unique_ptr<DownloadManager>> managers;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 transferStart = -1;
    int transfersDone = 0;
    int finished = 0;
    bool allOk = true;
    Timings t;

    const double cpuBefore = cpuSeconds();
    clock.start();
    for (const QString &target : targets) {
        managers.push_back(std::make_unique<DownloadManager>());
        DownloadManager *m = managers.back().get();
        QObject::connect(m, &DownloadManager::downloadStarted, [&] {
            if (transferStart < 0)
                transferStart = clock.nsecsElapsed();
        });
        QObject::connect(m, &DownloadManager::verificationStarted, [&] {
            if (++transfersDone == targets.size())
                t.transfer = (clock.nsecsElapsed() - transferStart) / 1e9;
        });
        QObject::connect(m, &DownloadManager::downloadFinished, [&](const QString &, bool ok) {
            allOk = allOk && ok;
            if (++finished == targets.size())
                loop.quit();
        });
        QObject::connect(m, &DownloadManager::apiRequestFinished, [&](bool ok) {
            if (!ok) {
                allOk = false;
                loop.quit();
            }
        });
        m->startDownload(request, target);
    }
    loop.exec();
    t.total = clock.nsecsElapsed() / 1e9;
    t.cpu = cpuSeconds() - cpuBefore;
    if (!allOk)
        return Timings();
    return t;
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

void removeFiles(const QStringList &dirs)
{
    for (const QString &d : dirs)
        QDir(d).removeRecursively();
}

QString ratioLine(const QString &name, const QList<double> &ratios, double goal)
{
    QStringList each;
    for (double r : ratios)
        each << QString::number(r, 'f', 2);
    const double m = BenchMeasure::median(ratios);
    return QStringLiteral("%1: median %2 (pairs: %3), goal >= %4: %5")
        .arg(name, -42)
        .arg(m, 0, 'f', 2)
        .arg(each.join(QStringLiteral(", ")))
        .arg(goal, 0, 'f', 2)
        .arg(m >= goal ? QStringLiteral("met") : QStringLiteral("NOT met"));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::string(argv[1]) == "--serve")
        return serve(QByteArray(argv[2]).toLongLong());

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"size-mib", "File size in MiB (default 1024).", "n", "1024"});
    parser.addOption({"pairs", "Paired runs per figure (default 3).", "k", "3"});
    parser.addOption({"dir", "Folder for the downloaded files (default: temporary folder).", "path"});
    parser.process(app);

    const qint64 size = parser.value("size-mib").toLongLong() * 1024 * 1024;
    const int pairs = qMax(1, parser.value("pairs").toInt());
    const QString curl = QStandardPaths::findExecutable("curl");
    const QString md5sum = QStandardPaths::findExecutable("md5sum");
    if (size <= 0 || curl.isEmpty() || md5sum.isEmpty()) {
        std::fprintf(stderr, "needs a positive size, curl and md5sum\n");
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
    const QString md5 = hello[1];
    const QString url = base + kFilePath;
    qputenv("ZORV_SERVICE_URL", base.toUtf8());
    qInstallMessageHandler(quietDebug);

    QTextStream out(stdout);
    out << "File: " << size / (1024 * 1024) << " MiB over " << base << ", " << pairs << " pairs, files in "
        << scratch.path() << "\n";
    out.flush();

    const QString ours = scratch.filePath("ours");
    const QString theirs = scratch.filePath("curl");
    QList<double> fullRatios, transferRatios, md5Ratios, parallelRatios;
    double peakOne = 0;
    double peakThree = 0;
    const double mib = size / (1024.0 * 1024.0);

    for (int pair = 0; pair < pairs; ++pair) {
        const bool oursFirst = pair % 2 == 0;
        Timings t;
        double curlSeconds = -1;
        double md5sumSeconds = -1;
        double workerMd5Seconds = -1;
        const QString curlFile = theirs + "/Big-Setup.exe";
        const auto runOurs = [&] {
            BenchMeasure::resetPeakMemory();
            t = runDownloads({ours});
            peakOne = qMax(peakOne, BenchMeasure::peakMemoryMiB());
        };
        const auto runCurl = [&] {
            QDir().mkpath(theirs);
            curlSeconds = BenchMeasure::runProgram(curl, {"-s", "-f", "-o", curlFile, url});
            md5sumSeconds = BenchMeasure::runProgram(md5sum, {curlFile});
        };
        if (oursFirst) {
            runOurs();
            runCurl();
        } else {
            runCurl();
            runOurs();
        }
        // Digest alone, both on a file in the page cache.
        const QString ourFile = ours + "/Big-Setup.exe";
        if (oursFirst) {
            workerMd5Seconds = timeWorkerMd5(ourFile, md5);
            md5sumSeconds = qMin(md5sumSeconds, BenchMeasure::runProgram(md5sum, {ourFile}));
        } else {
            const double s = BenchMeasure::runProgram(md5sum, {ourFile});
            md5sumSeconds = qMin(md5sumSeconds, s);
            workerMd5Seconds = timeWorkerMd5(ourFile, md5);
        }
        removeFiles({ours, theirs});
        if (t.total <= 0 || curlSeconds <= 0 || md5sumSeconds <= 0 || workerMd5Seconds <= 0) {
            out << "pair " << pair + 1 << " failed\n";
            return 4;
        }
        fullRatios << (curlSeconds + md5sumSeconds) / t.total;
        transferRatios << curlSeconds / t.transfer;
        md5Ratios << md5sumSeconds / workerMd5Seconds;
        out << QStringLiteral(
                   "pair %1: ours %2 s (transfer %3 s, %4 MB/s, processor %9 s), curl -o %5 s (%6 MB/s), "
                   "md5sum %7 s, worker MD5 %8 s\n")
                   .arg(pair + 1)
                   .arg(t.total, 0, 'f', 2)
                   .arg(t.transfer, 0, 'f', 2)
                   .arg(size / 1e6 / t.transfer, 0, 'f', 0)
                   .arg(curlSeconds, 0, 'f', 2)
                   .arg(size / 1e6 / curlSeconds, 0, 'f', 0)
                   .arg(md5sumSeconds, 0, 'f', 2)
                   .arg(workerMd5Seconds, 0, 'f', 2)
                   .arg(t.cpu, 0, 'f', 2);
        out.flush();
    }

    for (int pair = 0; pair < pairs; ++pair) {
        const QStringList targets{ours + "/1", ours + "/2", ours + "/3"};
        QList<QStringList> curlArgs;
        for (int i = 1; i <= 3; ++i)
            curlArgs << QStringList{
                "-s", "-f", "-o", QStringLiteral("%1/%2/Big-Setup.exe").arg(theirs).arg(i), "--create-dirs",
                url};
        Timings t;
        double curlSeconds = -1;
        const auto runOurs = [&] {
            BenchMeasure::resetPeakMemory();
            t = runDownloads(targets);
            peakThree = qMax(peakThree, BenchMeasure::peakMemoryMiB());
        };
        const auto runCurl = [&] { curlSeconds = BenchMeasure::runTogether(curl, curlArgs); };
        if (pair % 2 == 0) {
            runOurs();
            runCurl();
        } else {
            runCurl();
            runOurs();
        }
        removeFiles({ours, theirs});
        if (t.transfer <= 0 || curlSeconds <= 0) {
            out << "parallel pair " << pair + 1 << " failed\n";
            return 4;
        }
        parallelRatios << curlSeconds / t.transfer;
        out << QStringLiteral(
                   "parallel pair %1: three downloaders %2 s to the last byte (%3 s with digests), "
                   "three curl processes %4 s\n")
                   .arg(pair + 1)
                   .arg(t.transfer, 0, 'f', 2)
                   .arg(t.total, 0, 'f', 2)
                   .arg(curlSeconds, 0, 'f', 2);
        out.flush();
    }

    server.closeWriteChannel();
    server.waitForFinished(10000);

    out << "\n";
    out << ratioLine("transfer vs curl -o", transferRatios, 1.5) << "\n";
    out << ratioLine("lookup+transfer+MD5 vs curl -o + md5sum", fullRatios, 1.2) << "\n";
    out << ratioLine("three parallel vs three curl processes", parallelRatios, 0.9) << "\n";
    out << ratioLine("worker MD5 (8192-byte reads) vs md5sum", md5Ratios, 0.9) << "\n";
    out << QStringLiteral("peak memory, one %1 MiB download: %2 MiB (goal <= 48): %3\n")
               .arg(mib, 0, 'f', 0)
               .arg(peakOne, 0, 'f', 1)
               .arg(peakOne <= 48 ? "met" : "NOT met");
    out << QStringLiteral("peak memory, three at once: %1 MiB (goal <= 64): %2\n")
               .arg(peakThree, 0, 'f', 1)
               .arg(peakThree <= 64 ? "met" : "NOT met");
    return 0;
}
