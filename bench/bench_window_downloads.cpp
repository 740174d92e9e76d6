// The memory side of the parallel-download figure: a process that links what
// ZorvDeployTool links, shows the installer window and, once it is painted,
// downloads count copies of the Render installer at once into
// target/1..count. Prints "transfer=<s> total=<s> cpu=<s> peak=<MiB>", the
// peak being this whole process's resident high-water mark.
//
//   bench_window_downloads --target DIR [--count N]

#include "bench_measure.h"
#include "download_run.h"
#include "main_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

void quiet(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(msg));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ZorvDeployTool"));
    QCommandLineParser parser;
    parser.addOption({"target", "Download folder.", "dir"});
    parser.addOption({"count", "Downloads at once (default 3).", "n", "3"});
    parser.process(app);
    if (!parser.isSet("target"))
        return 2;
    qInstallMessageHandler(quiet);

    MainWindow window;
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && waited.elapsed() < 10000) {
        QEventLoop pause;
        QTimer::singleShot(20, &pause, &QEventLoop::quit);
        pause.exec();
    }

    QStringList targets;
    for (int i = 1; i <= parser.value("count").toInt(); ++i)
        targets << parser.value("target") + QStringLiteral("/%1").arg(i);
    const DownloadRun run = runDownloads(QStringLiteral("ZorvRender"), targets);
    std::printf("%s peak=%.1f\n", qPrintable(toLine(run)), BenchMeasure::peakMemoryMiB());
    std::fflush(stdout);
    return run.ok ? 0 : 1;
}
