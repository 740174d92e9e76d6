// Downloads one product's installer with the product's downloader, in a
// process of its own that a test can kill at any moment. Prints one line per
// event: "started", "received <bytes>", "failed-attempt", "error <text>",
// "finished <path>". Exit code 0 for a verified installer, 1 otherwise.
#include "download_manager.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        say(QStringLiteral("usage: download_child <product> <target folder>"));
        return 2;
    }

    DownloadManager manager;
    QObject::connect(&manager, &DownloadManager::downloadStarted, [] { say(QStringLiteral("started")); });
    QObject::connect(&manager, &DownloadManager::downloadProgress, [](int, qlonglong received, qlonglong) {
        say(QStringLiteral("received %1").arg(received));
    });
    QObject::connect(&manager, &DownloadManager::downloadRetrying,
                     [](int, const QString &) { say(QStringLiteral("failed-attempt")); });
    QObject::connect(&manager, &DownloadManager::finished, [](const DownloadResult &result) {
        if (!result.ok()) {
            say(QStringLiteral("error ") + result.error);
            QCoreApplication::exit(1);
            return;
        }
        say(QStringLiteral("finished ") + result.filePath);
        QCoreApplication::exit(0);
    });
    manager.startDownload({args.at(1), "latest", "windows", "x64", "en", "usa"}, args.at(2));
    return app.exec();
}
