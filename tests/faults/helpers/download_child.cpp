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
    QObject::connect(&manager, &DownloadManager::apiRequestFinished, [](bool ok) {
        if (!ok)
            QCoreApplication::exit(1);
    });
    QObject::connect(&manager, &DownloadManager::downloadError, [](const QString &message) {
        say(QStringLiteral("error ") + message);
        QCoreApplication::exit(1);
    });
    QObject::connect(&manager, &DownloadManager::downloadFinished, [](const QString &path, bool ok) {
        if (!ok) {
            say(QStringLiteral("failed-attempt"));
            return;
        }
        say(QStringLiteral("finished ") + path);
        QCoreApplication::exit(0);
    });
    manager.startDownload({args.at(1), "latest", "windows", "x64", "en", "usa"}, args.at(2));
    return app.exec();
}
