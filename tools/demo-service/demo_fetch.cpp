// zorv_demo_fetch [--region CODE] --target DIR PRODUCT...
//
// Gets product installers from the installer-information service the way the
// installer window does, with the product's own DownloadManager: one version
// query per product, then all downloads at once, each checked against its
// MD5; an installer already present with the announced size and digest is
// reused. Progress goes to standard error; standard output gets one line
// "<product>=<installer path>" per product once every one has arrived.
// A dropped attempt is retried as the downloader plans; the run fails at the
// first product whose downloader gives up. Exit code 0 when all arrived, 1 at
// the first failure, 2 for bad usage.

#include "download_manager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>

#include <cstdio>
#include <memory>
#include <vector>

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
            m_versions.queueVersionQuery(request(product));
    }

private:
    InstallerRequest request(const QString &product) const
    {
        return {product,
                QStringLiteral("latest"),
                QStringLiteral("windows"),
                QStringLiteral("x64"),
                QStringLiteral("en"),
                m_region};
    }

    void startDownloads()
    {
        for (const QString &product : qAsConst(m_products)) {
            m_downloaders.push_back(std::make_unique<DownloadManager>());
            DownloadManager *downloader = m_downloaders.back().get();
            auto lastQuarter = std::make_shared<int>(-1);
            auto transferred = std::make_shared<bool>(false);
            QObject::connect(
                downloader, &DownloadManager::downloadStarted,
                [product, transferred](const QString &fileName, qlonglong size) {
                    *transferred = true;
                    say(QStringLiteral("%1: downloading %2 (%3)").arg(product, fileName, megabytes(size)));
                });
            QObject::connect(downloader, &DownloadManager::downloadProgress,
                             [product, lastQuarter](int percentage, qlonglong, qlonglong) {
                                 if (percentage / 25 > *lastQuarter) {
                                     *lastQuarter = percentage / 25;
                                     say(QStringLiteral("%1: %2%").arg(product).arg(percentage));
                                 }
                             });
            QObject::connect(downloader, &DownloadManager::verificationFinished, [product](bool ok) {
                say(QStringLiteral("%1: MD5 %2")
                        .arg(product, ok ? QStringLiteral("verified") : QStringLiteral("does not match")));
            });
            QObject::connect(downloader, &DownloadManager::apiError,
                             [this, product](const QString &message) { fail(product, message); });
            QObject::connect(downloader, &DownloadManager::downloadError,
                             [this, product](const QString &message) { fail(product, message); });
            QObject::connect(
                downloader, &DownloadManager::downloadFinished,
                [this, product, transferred, downloader](const QString &path, bool ok) {
                    // Only the downloader's last word fails the product; an
                    // attempt with a retry to come is only news.
                    if (!ok && downloader->isRetryPending()) {
                        say(QStringLiteral("%1: attempt failed, retrying").arg(product));
                        return;
                    }
                    if (!ok) {
                        fail(product, QStringLiteral("download failed"));
                        return;
                    }
                    if (!*transferred)
                        say(QStringLiteral("%1: already present with the announced size and MD5, "
                                           "reused: %2")
                                .arg(product, path));
                    arrived(product, path);
                });
            downloader->startDownload(request(product), m_target);
        }
    }

    void arrived(const QString &product, const QString &path)
    {
        if (m_done)
            return;
        m_paths.insert(product, path);
        if (m_paths.size() < m_products.size())
            return;
        m_done = true;
        for (const QString &p : qAsConst(m_products))
            std::printf("%s=%s\n", qPrintable(p), qPrintable(m_paths.value(p)));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    }

    // The first failure ends the run, as it does in the window.
    void fail(const QString &what, const QString &message)
    {
        if (m_done)
            return;
        m_done = true;
        say(QStringLiteral("%1: %2").arg(what, message));
        for (const auto &downloader : m_downloaders)
            downloader->cancelDownload();
        QCoreApplication::exit(1);
    }

    const QString m_region;
    const QString m_target;
    const QStringList m_products;
    DownloadManager m_versions;
    int m_versionsAnswered = 0;
    std::vector<std::unique_ptr<DownloadManager>> m_downloaders;
    QMap<QString, QString> m_paths;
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
