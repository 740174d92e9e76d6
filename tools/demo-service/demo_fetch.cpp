// zorv_demo_fetch [--region CODE] --target DIR PRODUCT...
//
// Gets product installers from the installer-information service the way the
// installer window does, with the product's own DownloadManager and ProductDownloads: one version
// query per product, then all downloads at once, each checked against its
// MD5; an installer already present with the announced size and digest is
// reused. Progress goes to standard error; standard output gets one line
// "<product>=<installer path>" per product once every one has arrived.
// A dropped attempt is retried as the downloader plans; the run fails at the
// first product whose download fails. Exit code 0 when all arrived, 1 at the
// first failure, 2 for bad usage.

#include "download_manager.h"
#include "product_downloads.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>

#include <cstdio>

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

QString megabytes(qlonglong bytes)
{
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

class FetchRun final
{
public:
    FetchRun(const QString &region, const QString &target, const QStringList &products)
        : m_region(region), m_target(target), m_products(products)
    {
    }

    void start()
    {
        QObject::connect(
            &m_versions, &DownloadManager::versionInfoReceived,
            [this](const QString &product, const QString &version, qlonglong size) {
                say(QStringLiteral("%1: version %2 on offer, %3").arg(product, version, megabytes(size)));
                if (++m_versionsAnswered == m_products.size())
                    startDownloads();
            });
        QObject::connect(&m_versions, &DownloadManager::apiError,
                         [this](const QString &message) { fail(QStringLiteral("version query"), message); });
        for (const QString &product : qAsConst(m_products))
            m_versions.queueVersionQuery(InstallerRequest::latest(product, m_region));
    }

private:
    void startDownloads()
    {
        m_lastQuarter.clear();
        QObject::connect(&m_downloads, &ProductDownloads::productStarted, [this](const QString &product) {
            // The file's name and size come with its transfer.
            QObject::connect(m_downloads.downloader(product), &DownloadManager::downloadStarted,
                             [product](const QString &fileName, qlonglong size) {
                                 say(QStringLiteral("%1: downloading %2 (%3)")
                                         .arg(product, fileName, megabytes(size)));
                             });
        });
        QObject::connect(&m_downloads, &ProductDownloads::productProgress,
                         [this](const QString &product, qint64 received, qint64 total, qint64, qint64) {
                             if (total <= 0)
                                 return;
                             const int quarter = int(received * 4 / total);
                             if (quarter > m_lastQuarter.value(product, -1)) {
                                 m_lastQuarter.insert(product, quarter);
                                 say(QStringLiteral("%1: %2%").arg(product).arg(received * 100 / total));
                             }
                         });
        QObject::connect(&m_downloads, &ProductDownloads::productRetrying,
                         [](const QString &product, int, const QString &reason) {
                             say(QStringLiteral("%1: attempt failed, retrying (%2)").arg(product, reason));
                         });
        QObject::connect(&m_downloads, &ProductDownloads::productFinished, [](const DownloadResult &result) {
            if (result.reused)
                say(QStringLiteral("%1: already present with the announced size and MD5, reused: %2")
                        .arg(result.product, result.filePath));
            else if (result.ok())
                say(QStringLiteral("%1: MD5 verified").arg(result.product));
            else if (result.outcome == DownloadResult::Outcome::Failed)
                say(QStringLiteral("%1: %2").arg(result.product, result.error));
        });
        QObject::connect(&m_downloads, &ProductDownloads::finished, [this](const ProductDownloadsResult &result) {
            if (m_done)
                return;
            m_done = true;
            if (!result.ok()) {
                QCoreApplication::exit(1);
                return;
            }
            for (const DownloadResult &product : result.products)
                std::printf("%s=%s\n", qPrintable(product.product), qPrintable(product.filePath));
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        m_downloads.start(m_products, m_region, m_target, ProductDownloads::Order::Parallel);
    }

    // The first failure ends the run, as it does in the window.
    void fail(const QString &what, const QString &message)
    {
        if (m_done)
            return;
        m_done = true;
        say(QStringLiteral("%1: %2").arg(what, message));
        m_downloads.cancel();
        QCoreApplication::exit(1);
    }

    const QString m_region;
    const QString m_target;
    const QStringList m_products;
    DownloadManager m_versions;
    int m_versionsAnswered = 0;
    ProductDownloads m_downloads;
    QHash<QString, int> m_lastQuarter;
    bool m_done = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zorv_demo_fetch"));
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral("  [download] %{message}"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Downloads product installers from the installer-information service."));
    parser.addHelpOption();
    const QCommandLineOption regionOption(QStringLiteral("region"), QStringLiteral("Region code."),
                                          QStringLiteral("code"), QStringLiteral("usa"));
    const QCommandLineOption targetOption(QStringLiteral("target"), QStringLiteral("Download folder."),
                                          QStringLiteral("dir"));
    parser.addOptions({regionOption, targetOption});
    parser.addPositionalArgument(QStringLiteral("products"), QStringLiteral("ZorvLauncher, ZorvRender"));
    parser.process(app);
    if (!parser.isSet(targetOption) || parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }

    FetchRun run(parser.value(regionOption), parser.value(targetOption), parser.positionalArguments());
    run.start();
    return app.exec();
}
