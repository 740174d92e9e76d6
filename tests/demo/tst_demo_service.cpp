/*
 * Tests DemoService over HTTP and the loading of ini files by DemoCatalog. initTestCase writes two
 * generated installers and a catalogue into m_files; a service test then loads that catalogue,
 * starts a RunningService and talks to it either through DownloadManager or through plain Qt
 * requests made by send(). The service answers from its own thread while the test's event loop
 * waits on signal spies. Downloaded bytes are compared with the arrays the files were written
 * from.
 */
#include "demo_service.h"
#include "download_manager.h"
#include "test_sandbox.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Repeatable content that depends on the seed, so the two installers differ from their first byte.
// With seed 1 the bytes begin 1, 132, 7: the third is 2 * 131 + 1 = 263, cut to 8 bits.
QByteArray bytesOfSize(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 131 + seed) & 0xff);
    return data;
}

// The service on a free port, served from its own thread.
class RunningService final
{
public:
    RunningService(const DemoCatalog &catalog, int rate) : m_service(catalog, rate) {}
    // Repeats stop() until serve() has returned, then joins. Without the join, destroying a thread
    // that is still joinable would end the program.
    ~RunningService()
    {
        // stop() does not end a serve() that has not begun yet.
        while (!m_served) {
            m_service.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    Q_DISABLE_COPY_MOVE(RunningService)

    bool start()
    {
        // Port 0 lets the system pick a free one; a result of 0 means that binding failed. No
        // thread exists then, and m_served is still true, so the destructor has nothing to wait
        // for.
        if (m_service.bind(0) == 0)
            return false;
        // Cleared before the thread starts. Done afterwards, it could overwrite the true of a
        // serve() that had already returned, and the destructor would loop forever.
        m_served = false;
        m_thread = std::thread([this] {
            m_service.serve();
            m_served = true;
        });
        return true;
    }
    QString url(const QString &path) const { return m_service.baseUrl() + path; }
    QString baseUrl() const { return m_service.baseUrl(); }

private:
    DemoService m_service;
    std::thread m_thread;
    // True while no serve() is pending or running, which is also the state before start(). Atomic
    // because the service thread sets it while the destructor reads it.
    std::atomic_bool m_served{true};
};

} // namespace

// The demo service against the product's own download client, and what it
// refuses.
class TestDemoService : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_files;
    QByteArray m_launcher = bytesOfSize(3 * 1024 * 1024 + 17, 1); // several pieces of the stream
    QByteArray m_render = bytesOfSize(70001, 2);

    // Returns the full path, or an empty string when opening or writing fails, which callers check
    // with isEmpty().
    QString writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(m_files.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return file.fileName();
    }

    // Reads the catalogue that initTestCase wrote. A failed load is only logged here; the test
    // that uses the result then fails on its own checks.
    DemoCatalog catalog()
    {
        const QString ini = m_files.filePath(QStringLiteral("catalog.ini"));
        DemoCatalog c;
        QString error;
        if (!c.load(ini, &error))
            qWarning() << error;
        return c;
    }

    static InstallerRequest request(const QString &product)
    {
        return {product, "latest", "windows", "x64", "en", "usa"};
    }

    // Status and body of one request made with Qt.
    static std::pair<int, QByteArray> send(const QString &method, const QString &url,
                                           const QByteArray &contentType, const QByteArray &body)
    {
        QNetworkAccessManager network;
        QNetworkRequest req{QUrl(url)};
        if (!contentType.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        QNetworkReply *reply = network.sendCustomRequest(req, method.toLatin1(), body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Status -1 stands for no answer within ten seconds. The reply belongs to the local access
        // manager and goes away with it on this early return.
        if (!finished.wait(10000))
            return {-1, {}};
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return {status, answer};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_files.isValid());
        QVERIFY(!writeFile(QStringLiteral("LauncherSetup"), m_launcher).isEmpty());
        QVERIFY(!writeFile(QStringLiteral("RenderSetup"), m_render).isEmpty());
        QVERIFY(!writeFile(QStringLiteral("catalog.ini"),
                           "[zorvlauncher]\nfile=LauncherSetup\nversion=1.4.2\n\n"
                           "[zorvrender]\nfile=RenderSetup\nversion=2.3.0\n")
                     .isEmpty());
    }

    // A rate of 0 is the setting for the rows without a limit. The last row sends the larger file
    // at a limited rate, so the client has to cope with a slow stream.
    void productClientDownloads_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<int>("rate");
        QTest::newRow("launcher, POST with body") << "ZorvLauncher" << 0;
        QTest::newRow("render, empty POST") << "ZorvRender" << 0;
        QTest::newRow("launcher, limited rate") << "ZorvLauncher" << 8192;
    }

    void productClientDownloads()
    {
        QFETCH(QString, product);
        QFETCH(int, rate);
        // Declared before the client, so it is destroyed after it and the service outlives the
        // download.
        RunningService service(catalog(), rate);
        QVERIFY(service.start());
        // The port is known only after start(), so the address goes into the environment here,
        // before the client is made.
        qputenv("ZORV_SERVICE_URL", service.baseUrl().toUtf8());

        QTemporaryDir target;
        DownloadManager downloader;
        // The spies are connected before the download starts, so no early signal is missed. The
        // size checks below then make sure that each signal came exactly once.
        QSignalSpy verified(&downloader, &DownloadManager::verificationFinished);
        QSignalSpy finished(&downloader, &DownloadManager::downloadFinished);
        QSignalSpy verdict(&downloader, &DownloadManager::finished);
        downloader.startDownload(request(product), target.path());
        QVERIFY(verdict.wait(30000));
        QCOMPARE(verdict.size(), 1);
        QVERIFY(verdict.first().first().value<DownloadResult>().ok());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(verified.size(), 1);
        QCOMPARE(verified.first().first().toBool(), true);
        QCOMPARE(finished.first().at(1).toBool(), true);

        // The first argument of downloadFinished is the path of the saved file; its content must
        // match the source byte for byte.
        QFile file(finished.first().first().toString());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), product == QLatin1String("ZorvRender") ? m_render : m_launcher);
    }

    void lookupAnswer()
    {
        RunningService service(catalog(), 0);
        QVERIFY(service.start());
        const auto [status, body] =
            send("POST", service.url("/fusion-api/setup/getOnlineInstaller"), "application/json", {});
        QCOMPARE(status, 200);
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        // The default of -1 makes an answer without a code fail, since a plain toInt() would
        // return the expected 0.
        QCOMPARE(answer.value("code").toInt(-1), 0);
        QCOMPARE(answer.value("success").toBool(), true);
        const QJsonObject data = answer.value("data").toObject();
        QCOMPARE(data.value("installerDownloadUrl").toString(), service.url("/installers/2.3.0/RenderSetup"));
        // JSON numbers are read as doubles, which hold whole numbers of this size exactly.
        QCOMPARE(qint64(data.value("installerSize").toDouble()), qint64(m_render.size()));
        QCOMPARE(data.value("installerMd5").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(m_render, QCryptographicHash::Md5).toHex()));
        QCOMPARE(data.value("installerVersion").toString(), QStringLiteral("2.3.0"));
    }

    // An HTTP status and a JSON code are expected separately: an unknown product is answered with
    // status 200 but code 404. The last two rows are event posts that the service accepts, with -1
    // because no JSON code is checked for them.
    void refusals_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code"); // of the JSON answer; -1 when the answer is not one

        const QString launcher = "/fusion-api/launcher/getOnlineInstaller";
        const QByteArray json = "application/json";
        QTest::newRow("lookup by GET") << "GET" << launcher << QByteArray() << QByteArray() << 405 << 405;
        QTest::newRow("render lookup by PUT")
            << "PUT"
            << "/fusion-api/setup/getOnlineInstaller" << json << QByteArray() << 405 << 405;
        QTest::newRow("launcher without body") << "POST" << launcher << json << QByteArray() << 400 << 400;
        QTest::newRow("launcher, other system")
            << "POST" << launcher << json << QByteArray("{\"osType\":1}") << 400 << 400;
        QTest::newRow("launcher, not JSON")
            << "POST" << launcher << QByteArray("text/plain") << QByteArray("{\"osType\":0}") << 400 << 400;
        QTest::newRow("unknown product") << "POST"
                                         << "/fusion-api" << json << QByteArray() << 200 << 404;
        QTest::newRow("unpublished version")
            << "GET"
            << "/installers/9.9.9/LauncherSetup" << QByteArray() << QByteArray() << 404 << -1;
        QTest::newRow("file beside the catalogue")
            << "GET"
            << "/installers/1.4.2/catalog.ini" << QByteArray() << QByteArray() << 404 << -1;
        QTest::newRow("GA4 event") << "POST"
                                   << "/mp/collect?api_secret=x" << json << QByteArray("{}") << 204 << -1;
        QTest::newRow("Sensors batch")
            << "POST"
            << "/sa?project=default" << QByteArray("application/x-www-form-urlencoded")
            << QByteArray("data_list=x&gzip=1") << 200 << -1;
    }

    void refusals()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, code);

        RunningService service(catalog(), 0);
        QVERIFY(service.start());
        const auto [gotStatus, answer] = send(method, service.url(path), contentType, body);
        QCOMPARE(gotStatus, status);
        if (code >= 0) {
            const QJsonObject json = QJsonDocument::fromJson(answer).object();
            QCOMPARE(json.value("code").toInt(), code);
            // The default of true makes an answer without the success field fail.
            QCOMPARE(json.value("success").toBool(true), false);
        }
    }

    // The file name in a catalogue is relative to the catalogue itself, so RenderSetup is found
    // beside it in m_files. The version becomes a segment of the download path, as in
    // /installers/2.3.0/RenderSetup, where a slash would change the path.
    void catalogue_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("loads");
        QTest::newRow("relative file")
            << QByteArray("[zorvrender]\nfile=RenderSetup\nversion=2.3.0\n") << true;
        QTest::newRow("missing file")
            << QByteArray("[zorvrender]\nfile=NoSuchSetup\nversion=2.3.0\n") << false;
        QTest::newRow("version with a slash")
            << QByteArray("[zorvrender]\nfile=RenderSetup\nversion=../2.3.0\n") << false;
        QTest::newRow("no product") << QByteArray("# nothing\n") << false;
    }

    void catalogue()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, loads);
        // One file per row: QSettings keeps what it read of a path.
        const QString path = writeFile(QString::fromLatin1(QTest::currentDataTag()) + ".ini", ini);
        QVERIFY(!path.isEmpty());
        DemoCatalog c;
        QString error;
        QCOMPARE(c.load(path, &error), loads);
        // An error text must be set exactly when loading fails.
        QCOMPARE(error.isEmpty(), loads);
    }
};

ZORV_TEST_GUILESS_MAIN(TestDemoService)
#include "tst_demo_service.moc"
