// Our side of the window's real case: a process that links what
// ZorvDeployTool links, shows the installer window and, once it is painted,
// downloads the installers of the given products at once into target, until
// each is verified. Prints "transfer=<s> total=<s> cpu=<s> peak=<MiB>", the
// peak being this whole process's resident high-water mark.
//
//   bench_window_downloads --target DIR [--products ZorvLauncher,ZorvRender]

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
    parser.addOption({"products", "Products downloaded at once (default ZorvLauncher,ZorvRender).", "list",
                      "ZorvLauncher,ZorvRender"});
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

    const DownloadRun run =
        runDownloads(parser.value("products").split(',', Qt::SkipEmptyParts), parser.value("target"));
    std::printf("%s peak=%.1f\n", qPrintable(toLine(run)), BenchMeasure::peakMemoryMiB());
    std::fflush(stdout);
    return run.ok ? 0 : 1;
}
