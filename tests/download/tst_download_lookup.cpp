/*
 * Drives DownloadManager against a loopback service and checks the lookup that precedes a
 * transfer. Queries go in through queueVersionQuery or startDownload; what comes out is read from
 * the recorder's event strings and from the requests the server kept. The server and
 * ZORV_SERVICE_URL are shared by all tests, and init() puts the published answers back before each
 * one. A test may therefore replace an answer or set a fault on a service path without harming the
 * next.
 */
#include "download_manager.h"
#include "loopback_server.h"
#include "signal_recorder.h"
#include "test_sandbox.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

// The installer-information side: what is sent, how answers are judged, and
// the version queries.
class TestDownloadLookup : public QObject
{
    Q_OBJECT

private:
    LoopbackServer m_server;

    static InstallerRequest request(const QString &product, const QString &region = QStringLiteral("usa"))
    {
        return {product, "latest", "windows", "x64", "en", region};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
    }

    // Runs before every data row as well. The version 3.4.5 and the 100 bytes published here are
    // the "3.4.5 100" that the tests expect in versionInfoReceived.
    void init()
    {
        m_server.clearRequests();
        for (const char *p : {"ZorvRender", "ZorvLauncher", "ZorvLite"}) {
            m_server.clearFault(LoopbackServer::servicePath(p));
            m_server.publishInstaller(p, QStringLiteral("/dl/%1.exe").arg(p), QByteArray(100, 'x'), "3.4.5");
        }
    }

    // The product name picks the path and the body. The rows in other letter case must reach the
    // same path as the usual spelling, and a product that is neither of the two gets the bare path
    // and an empty body.
    void requestShape_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");

        const QString render = "/fusion-api/setup/getOnlineInstaller";
        const QString launcher = "/fusion-api/launcher/getOnlineInstaller";
        QTest::newRow("render") << "ZorvRender" << render << QByteArray();
        QTest::newRow("render lower") << "zorvrender" << render << QByteArray();
        QTest::newRow("launcher") << "ZorvLauncher" << launcher << QByteArray("{\"osType\":0}");
        QTest::newRow("launcher mixed") << "zorvLAUNCHER" << launcher << QByteArray("{\"osType\":0}");
        QTest::newRow("other") << "ZorvLite"
                               << "/fusion-api" << QByteArray();
    }

    void requestShape()
    {
        QFETCH(QString, product);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);

        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.queueVersionQuery(request(product));
        // Nothing waits after this, so versionInfoReceived has to be recorded by the time the wait
        // ends, or the comparison at the end fails.
        QVERIFY(rec.waitFor("apiRequestFinished"));

        const QList<RecordedRequest> sent = m_server.requests();
        QCOMPARE(sent.size(), 1);
        const RecordedRequest &r = sent.first();
        QCOMPARE(r.method, QStringLiteral("POST"));
        QCOMPARE(r.path, path);
        QCOMPARE(r.body, body);
        // Sent for an empty body too, as "0"; the Launcher's {"osType":0} gives "12".
        QCOMPARE(r.header("Content-Length"), QByteArray::number(body.size()));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("User-Agent"), QByteArray("ZorvDeployTool/1.0"));
        // The event carries the product as the caller spelled it: a query for "zorvrender" is
        // answered as "zorvrender".
        QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "apiRequestFinished true",
                                          "versionInfoReceived " + product + " 3.4.5 100"}));
    }

    // Three queries for two products: three starts, but only two finishes, as the replaced query
    // ends without any signal.
    void versionQueriesGoOutAtOnce()
    {
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.queueVersionQuery(request("ZorvRender"));
        manager.queueVersionQuery(request("ZorvLauncher"));
        // Asked again: the newer question replaces the open one.
        manager.queueVersionQuery(request("ZorvLauncher"));
        // Compared before the event loop runs again, so the three starts must be signalled from
        // within queueVersionQuery and not wait for one another.
        QCOMPARE(rec.events, (QStringList{"apiRequestStarted", "apiRequestStarted", "apiRequestStarted"}));

        QVERIFY(rec.waitFor("versionInfoReceived", 2));
        QCOMPARE(rec.occurrences("apiRequestFinished true"), 2);
        QCOMPARE(rec.occurrences("versionInfoReceived ZorvRender 3.4.5 100"), 1);
        QCOMPARE(rec.occurrences("versionInfoReceived ZorvLauncher 3.4.5 100"), 1);
        QCOMPARE(m_server.requestCount(LoopbackServer::servicePath("ZorvRender")), 1);
        // A late finish of the replaced query would arrive here. A passing run spends the full 300
        // ms, since wait() returns false only when the time is up.
        QSignalSpy more(&manager, &DownloadManager::apiRequestFinished);
        QVERIFY(!more.wait(300));
    }

    // Render's query goes wrong in three ways while the Launcher's is sound. The renderEnd column
    // lists the events Render's query must add; an empty list means that it is still open when the
    // test ends.
    void aFailedOrSilentQueryHoldsNoOther_data()
    {
        QTest::addColumn<QByteArray>("renderAnswer");
        QTest::addColumn<ServerFault>("renderFault");
        QTest::addColumn<QStringList>("renderEnd");

        ServerFault status500;
        status500.status = 500;
        ServerFault silent;
        // Two minutes, far beyond the time the Launcher's answer needs.
        silent.delayMs = 120000;
        // The %1 is filled in by the test with the address of Render's service path.
        const QString failed500 = "apiError API request failed: Error transferring %1 - server replied: Internal "
                                  "Server Error";
        QTest::newRow("HTTP 500") << QByteArray() << status500 << QStringList{failed500, "apiRequestFinished false"};
        QTest::newRow("not an answer") << QByteArray("not json") << ServerFault()
                                       << QStringList{"apiError Failed to parse API response",
                                                      "apiRequestFinished false"};
        // Still waiting when the Launcher's answer is in.
        QTest::newRow("silent") << QByteArray() << silent << QStringList();
    }

    void aFailedOrSilentQueryHoldsNoOther()
    {
        QFETCH(QByteArray, renderAnswer);
        QFETCH(ServerFault, renderFault);
        QFETCH(QStringList, renderEnd);

        const QString renderPath = LoopbackServer::servicePath("ZorvRender");
        // An empty column keeps the good answer from init(), so that the fault alone decides.
        if (!renderAnswer.isEmpty())
            m_server.setServiceAnswer("ZorvRender", renderAnswer);
        m_server.setFault(renderPath, renderFault);
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.queueVersionQuery(request("ZorvRender"));
        manager.queueVersionQuery(request("ZorvLauncher"));

        QVERIFY(rec.waitFor("versionInfoReceived ZorvLauncher 3.4.5 100"));
        // The Launcher's answer may come first, so Render's failure needs a wait of its own before
        // the events are compared.
        if (!renderEnd.isEmpty())
            QVERIFY(rec.waitFor("apiRequestFinished false"));
        QStringList expected{"apiRequestStarted", "apiRequestStarted"};
        for (const QString &event : qAsConst(renderEnd))
            expected << QString(event).replace("%1", m_server.url(renderPath));
        expected << "apiRequestFinished true"
                 << "versionInfoReceived ZorvLauncher 3.4.5 100";
        // The two answers come in either order; each keeps its own.
        QStringList seen = rec.events;
        // Brings the events into one fixed order by moving the Launcher's pair to the end. With
        // start, start, true, info, error, false the info is at 3: the first move takes "true"
        // from 2 to the end, which shifts the info down to 2, and the second move takes it from
        // there. The result is start, start, error, false, true, info. A pair that is already last
        // ends up where it was.
        const int launcherAt = seen.indexOf("versionInfoReceived ZorvLauncher 3.4.5 100");
        // Keeps the index launcherAt - 1 valid in the lines below.
        QVERIFY(launcherAt >= 1);
        QCOMPARE(seen.at(launcherAt - 1), QStringLiteral("apiRequestFinished true"));
        seen.move(launcherAt - 1, seen.size() - 1);
        seen.move(launcherAt - 1, seen.size() - 1);
        QCOMPARE(seen, expected);
        QCOMPARE(m_server.requestCount(LoopbackServer::servicePath("ZorvLauncher")), 1);
        m_server.clearFault(renderPath);
    }

    // Each row spoils one thing, either the body or the way it is delivered, and names the one
    // error text expected. The rows with an HTTP status carry a sound body, so the status by
    // itself must be enough to refuse it.
    void unusableAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<ServerFault>("fault");
        QTest::addColumn<QString>("error");

        ServiceAnswer good;
        good.downloadUrl = "http://127.0.0.1:1/dl/x.exe";
        good.size = 10;
        good.md5 = "00";
        good.version = "1";
        // Works on a copy, so a change made for one row does not leak into the next.
        const auto changed = [&](const std::function<void(ServiceAnswer &)> &change) {
            ServiceAnswer a = good;
            change(a);
            return a.toJson();
        };
        const QString parse = "Failed to parse API response";

        ServerFault status500;
        status500.status = 500;
        ServerFault status404;
        status404.status = 404;
        ServerFault endless;
        endless.endless = true;
        QTest::newRow("HTTP 500")
            << good.toJson() << status500
            << "API request failed: Error transferring %1 - server replied: Internal Server Error";
        QTest::newRow("HTTP 404") << good.toJson() << status404
                                  << "API request failed: Error transferring %1 - server replied: Not Found";
        // A body without end can be given up only by counting what has arrived; the limit in the
        // message is 1024 * 1024 bytes.
        QTest::newRow("endless body")
            << good.toJson() << endless << "API request failed: answer larger than 1048576 bytes";
        // This body does end, at 2097152 bytes, twice the limit. It must be refused for its size,
        // not reported as unparsable text.
        QTest::newRow("oversized answer") << QByteArray(2 * 1024 * 1024, ' ') << ServerFault()
                                          << "API request failed: answer larger than 1048576 bytes";
        QTest::newRow("bad json") << QByteArray("{\"code\":0,") << ServerFault() << parse;
        QTest::newRow("code not 0") << changed([](ServiceAnswer &a) { a.code = 1001; }) << ServerFault()
                                    << parse;
        QTest::newRow("success false")
            << changed([](ServiceAnswer &a) { a.success = false; }) << ServerFault() << parse;
        // Qt drops a key whose value is undefined, so this differs from the row above, where the
        // key is present and false.
        QTest::newRow("success missing")
            << changed([](ServiceAnswer &a) { a.success = QJsonValue::Undefined; }) << ServerFault() << parse;
        QTest::newRow("data missing")
            << changed([](ServiceAnswer &a) { a.withData = false; }) << ServerFault() << parse;
        // Here the data object exists but has no members, unlike "data missing", where there is
        // none.
        QTest::newRow("data empty") << QByteArray("{\"code\":0,\"success\":true,\"data\":{}}")
                                    << ServerFault() << parse;
        QTest::newRow("empty address")
            << changed([](ServiceAnswer &a) { a.downloadUrl = ""; }) << ServerFault() << parse;
        QTest::newRow("negative size")
            << changed([](ServiceAnswer &a) { a.size = -5; }) << ServerFault() << parse;
    }

    // Feeds the same bad answer to a version query and to a download. Both must report the same
    // three events; the download adds its outcome and nothing else.
    void unusableAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(ServerFault, fault);
        QFETCH(QString, error);

        const QString path = LoopbackServer::servicePath("ZorvRender");
        m_server.setServiceAnswer("ZorvRender", body);
        m_server.setFault(path, fault);

        // Both ways in: a version query and a download lookup.
        DownloadManager queries;
        SignalRecorder rec(&queries);
        queries.queueVersionQuery(request("ZorvRender"));
        QVERIFY(rec.waitFor("apiRequestFinished"));
        const QStringList expected{"apiRequestStarted",
                                   "apiError " + QString(error).replace("%1", m_server.url(path)),
                                   "apiRequestFinished false"};
        QCOMPARE(rec.events, expected);

        QTemporaryDir target;
        DownloadManager downloads;
        SignalRecorder rec2(&downloads);
        downloads.startDownload(request("ZorvRender"), target.path());
        QVERIFY(rec2.waitForOutcome());
        QCOMPARE(rec2.events, expected + QStringList{"finished failed service"});
        // The result handed to the caller carries the same text as the apiError event, here with
        // the event's name cut off.
        QCOMPARE(rec2.results.first().error, expected.at(1).mid(QStringLiteral("apiError ").size()));
        QCOMPARE(m_server.requestCount("/dl/x.exe"), 0);
        // Not even the product's subfolder may be created when the lookup fails.
        QVERIFY(QDir(target.path()).isEmpty());
    }

    // Listening on a port chosen by the system and closing it again yields a port on which nobody
    // answers, without fixing a number that might be in use.
    void unreachableService()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        qputenv("ZORV_SERVICE_URL", QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());

        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.queueVersionQuery(request("ZorvRender"));
        QVERIFY(rec.waitFor("apiRequestFinished"));
        // Restored before the comparison, which leaves the test on a mismatch; the next test needs
        // the real server.
        qputenv("ZORV_SERVICE_URL", m_server.baseUrl().toUtf8());
        QCOMPARE(rec.events,
                 (QStringList{"apiRequestStarted", "apiError API request failed: Connection refused",
                              "apiRequestFinished false"}));
    }

    // A size given as text is converted, and a missing one is reported as 0, while a negative one
    // is refused in unusableAnswers. The md5 here is no full digest, and a version query is
    // answered all the same.
    void sizeAsTextAndMissingSize()
    {
        ServiceAnswer answer;
        answer.downloadUrl = m_server.url("/dl/x.exe");
        answer.size = "12345";
        answer.md5 = "0";
        answer.version = "7";
        m_server.setServiceAnswer("ZorvRender", answer);
        // The one object serves both products: Render's answer was handed over with the text size
        // before it is taken out here for the Launcher.
        answer.size = QJsonValue::Undefined;
        m_server.setServiceAnswer("ZorvLauncher", answer);

        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.queueVersionQuery(request("ZorvRender"));
        manager.queueVersionQuery(request("ZorvLauncher"));
        QVERIFY(rec.waitFor("versionInfoReceived", 2));
        QCOMPARE(rec.occurrences("versionInfoReceived ZorvRender 7 12345"), 1);
        QCOMPARE(rec.occurrences("versionInfoReceived ZorvLauncher 7 0"), 1);
    }
};

ZORV_TEST_GUILESS_MAIN(TestDownloadLookup)
#include "tst_download_lookup.moc"
