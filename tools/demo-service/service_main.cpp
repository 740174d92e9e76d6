// zorv_demo_service --catalog FILE [--port N] [--port-file FILE] [--rate KIB]
//
// Runs the demo installer-information service on 127.0.0.1 until SIGINT,
// SIGTERM or SIGHUP. With --port-file the port it listens on (useful with
// port 0, a free port) is written there once it accepts connections.

#include "demo_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QSaveFile>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

// say() is called from main, from the waiter and, as the service's logger, from httplib's worker
// threads; the lock keeps their lines from mixing.
std::mutex g_outputMutex;

void say(const std::string &line)
{
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")).toStdString();
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fprintf(stdout, "%s%s\n", stamp.c_str(), line.c_str());
    // Flushed per line because output to a pipe or file is block-buffered, and a reader there
    // would otherwise see the log late.
    std::fflush(stdout);
}

// QSaveFile writes to a temporary file and puts it in place on commit(), so a script polling the
// path never sees half a number. A failed write() also makes commit() return false, which is why
// its own result is not tested.
bool writePortFile(const QString &path, int port)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(port) + '\n');
    return file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    // Blocked before any thread exists, so that only the waiter below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // New threads inherit this mask, and sigwait() needs its signals blocked. A signal that
    // arrives early, say while the catalogue is being hashed, stays pending until the waiter
    // collects it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zorv_demo_service"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The demo installer-information service, on 127.0.0.1 only."));
    parser.addHelpOption();
    const QCommandLineOption catalogOption(
        QStringLiteral("catalog"), QStringLiteral("Catalogue of installers (INI)."), QStringLiteral("file"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption portFileOption(QStringLiteral("port-file"),
                                            QStringLiteral("Where to write the port once listening."),
                                            QStringLiteral("file"));
    const QCommandLineOption rateOption(
        QStringLiteral("rate"), QStringLiteral("Limit each download to this many KiB/s; 0: no limit."),
        QStringLiteral("KiB/s"), QStringLiteral("0"));
    parser.addOptions({catalogOption, portOption, portFileOption, rateOption});
    parser.process(app);

    bool portOk = false;
    bool rateOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    const int rate = parser.value(rateOption).toInt(&rateOk);
    // toInt() gives 0 for text that is not a number, so the flags tell "abc" from a real 0. 65535
    // is the highest TCP port.
    if (!parser.isSet(catalogOption) || !portOk || port < 0 || port > 65535 || !rateOk || rate < 0) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }

    DemoCatalog catalog;
    QString error;
    if (!catalog.load(parser.value(catalogOption), &error)) {
        std::fprintf(stderr, "zorv_demo_service: %s\n", qPrintable(error));
        return 2;
    }

    // The service gets its own copy of the catalogue; the local one is still needed for the
    // listing below.
    DemoService service(catalog, rate);
    // Set before serve(), since the worker threads read the logger without a lock.
    service.setLogger(say);
    const int boundPort = service.bind(port);
    if (boundPort == 0) {
        std::fprintf(stderr, "zorv_demo_service: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    // Connections are queued from bind() on, so the port can be told before
    // serving begins.
    if (parser.isSet(portFileOption) && !writePortFile(parser.value(portFileOption), boundPort)) {
        std::fprintf(stderr, "zorv_demo_service: cannot write %s\n",
                     qPrintable(parser.value(portFileOption)));
        return 1;
    }

    say("listening on " + service.baseUrl().toStdString() +
        (rate > 0 ? ", downloads limited to " + std::to_string(rate) + " KiB/s" : std::string()));
    for (const CatalogEntry &entry : catalog.entries())
        say("  " + entry.product.toStdString() + ' ' + entry.version.toStdString() + ": " +
            entry.urlPath.toStdString() + ", " + std::to_string(entry.size) + " bytes, MD5 " +
            entry.md5.toStdString());

    std::atomic_bool served{false};
    // Turns a signal into stop() calls. If serve() returned by itself, served is already true when
    // the wake-up signal below arrives, so the thread leaves without announcing a stop.
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (served)
            return;
        say("stopping (signal " + std::to_string(signal) + ")");
        // A signal may come before the server runs, when stop() does nothing yet.
        while (!served) {
            service.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    const bool ok = service.serve();
    served = true;
    // Wakes the waiter when no signal ever came; otherwise join() would block for good. served has
    // to be set first, or this SIGTERM would be logged as a real stop request. If the waiter is
    // already past sigwait(), the signal is blocked there and changes nothing.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    say(ok ? "stopped" : "could not serve");
    return ok ? 0 : 1;
}
