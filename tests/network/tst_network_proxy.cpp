#include "analytics.h"
#include "analytics_internal.h"
#include "collector_server.h"
#include "download_manager.h"
#include "http_post.h"
#include "loopback_server.h"
#include "message_capture.h"
#include "network_access.h"
#include "network_proxy.h"
#include "proxy_relay.h"
#include "recording_proxy.h"
#include "signal_recorder.h"
#include "test_certificates.h"
#include "test_sandbox.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

const QString kProxyUser = QStringLiteral("proxy-user-7c1");
// Characters that must be encoded in an address, so that decoding is shown.
const QString kProxyPassword = QStringLiteral("Pr0xy@S3cret:9d/4");
const QString kWrongPassword = QStringLiteral("Wr0ng-S3cret-b7");
// A domain account of a proxy with Windows sign-in.
const QString kDomain = QStringLiteral("CORP");
const QString kDomainUser = QStringLiteral("alice.proxy-5e2");

QString describe(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy)
        return QStringLiteral("direct");
    QString text = QStringLiteral("%1 %2")
                       .arg(proxy.type() == QNetworkProxy::HttpProxy ? QStringLiteral("http")
                                                                     : QStringLiteral("socks5"),
                            NetworkProxy::address(proxy));
    if (!proxy.user().isEmpty())
        text += QStringLiteral(" %1:%2").arg(proxy.user(), proxy.password());
    return text;
}

void clearProxyVariables()
{
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        qunsetenv(name);
}

QStringList targets(const QList<ProxiedRequest> &requests)
{
    QStringList out;
    for (const ProxiedRequest &r : requests)
        out << r.method + QLatin1Char(' ') + r.target;
    return out;
}

} // namespace

// Every client of the tool (installer lookups and downloads, GA4, the
// Sensors client) takes the proxy of the environment, loopback addresses
// included; no_proxy sends them straight to the server; a proxy that asks
// for credentials gets those of the setting, and when it refuses, the error
// names it. Credentials show up nowhere but in the proxy's request headers.
class TestNetworkProxy : public QObject
{
    Q_OBJECT

private:
    TestCertificates m_ca;
    LoopbackServer m_plain;
    LoopbackServer m_tls{&m_ca};
    CollectorServer m_collector;
    RecordingProxy m_proxy;
    const QString m_file = QStringLiteral("/dl/Render-Setup.exe");
    const QByteArray m_content = LoopbackServer::patternBytes(0, 300000);

    static InstallerRequest request() { return {"ZorvRender", "latest", "windows", "x64", "en", "usa"}; }

    LoopbackServer &service(bool https) { return https ? m_tls : m_plain; }

    void useProxy(const QString &proxyUrl, const QString &noProxy)
    {
        qputenv("http_proxy", proxyUrl.toUtf8());
        qputenv("https_proxy", proxyUrl.toUtf8());
        if (!noProxy.isEmpty())
            qputenv("no_proxy", noProxy.toUtf8());
    }

    // One lookup and download of the installer; the recorded signals.
    QStringList download(bool https, const QString &target)
    {
        qputenv("ZORV_SERVICE_URL", service(https).baseUrl().toUtf8());
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target);
        if (!rec.waitForOutcome())
            rec.events << QStringLiteral("<no outcome>");
        return rec.events;
    }

    // One event to GA4 and one to the Sensors server; true when both arrived.
    bool sendAnalytics(const MessageCapture &capture)
    {
        const int before = m_collector.count();
        Analytics::detail::initWithCid(QStringLiteral("usa"), QStringLiteral("1.0"), QStringLiteral("setup"),
                                       QStringLiteral("cid-1"));
        Analytics::track(QStringLiteral("A_proxy_test"), {});
        const bool ga4Done = QTest::qWaitFor(
            [&] {
                return !capture.linesStartingWith("debug GA4 event sent successfully").isEmpty() ||
                       !capture.linesStartingWith("warning Failed to send GA4 event").isEmpty();
            },
            10000);
        // The Sensors client takes its server from the first init only.
        Analytics::shutdown();
        Analytics::detail::initWithCid(QStringLiteral("test"), QStringLiteral("1.0"), QStringLiteral("setup"),
                                       QStringLiteral("cid-1"));
        Analytics::track(QStringLiteral("A_proxy_test"), {});
        return ga4Done && m_collector.count() == before + 2;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_ca.isValid());
        QVERIFY(m_plain.start());
        QVERIFY(m_tls.start());
        QVERIFY(m_collector.isListening());
        QVERIFY(m_proxy.start());
        m_plain.publishInstaller("ZorvRender", m_file, m_content, "2.0");
        m_tls.publishInstaller("ZorvRender", m_file, m_content, "2.0");
        qputenv("ZORV_EXTRA_CA_BUNDLE", QFile::encodeName(m_ca.caCertificatePath()));
        qputenv("ZORV_TEST_RETRY_DELAY_MS", "50");
        qputenv("ZORV_GA4_ENDPOINT", m_collector.url("/mp/collect").toUtf8());
        qputenv("ZORV_SENSORS_URL_TEST", m_collector.url("/sa").toUtf8());
    }

    void init()
    {
        clearProxyVariables();
        m_proxy.requireCredentials({}, {});
        m_proxy.clearRequests();
        m_plain.clearRequests();
        m_tls.clearRequests();
        m_collector.clear();
        Analytics::shutdown();
        NetworkProxy::forgetSignIns();
    }

    void environmentRules_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("expected");

        const QString http = QStringLiteral("http://dl.example.test/a.exe");
        const QString https = QStringLiteral("https://dl.example.test/a.exe");
        QTest::newRow("nothing set") << https << QStringList() << "direct";
        QTest::newRow("http takes http_proxy") << http << QStringList{"http_proxy=http://10.0.0.1:3128"}
                                               << "http 10.0.0.1:3128";
        QTest::newRow("https takes https_proxy")
            << https << QStringList{"http_proxy=http://10.0.0.1:3128", "https_proxy=http://10.0.0.2:8080"}
            << "http 10.0.0.2:8080";
        QTest::newRow("https does not fall back on http_proxy")
            << https << QStringList{"http_proxy=http://10.0.0.1:3128"} << "direct";
        QTest::newRow("upper-case HTTPS_PROXY") << https << QStringList{"HTTPS_PROXY=10.0.0.3:3128"}
                                                << "http 10.0.0.3:3128";
        QTest::newRow("lower case wins")
            << https << QStringList{"https_proxy=10.0.0.2:1", "HTTPS_PROXY=10.0.0.3:2"} << "http 10.0.0.2:1";
        QTest::newRow("upper-case HTTP_PROXY is not read")
            << http << QStringList{"HTTP_PROXY=http://10.6.6.6:3128"} << "direct";
        QTest::newRow("port defaults to 1080") << http << QStringList{"http_proxy=proxy.test"}
                                               << "http proxy.test:1080";
        QTest::newRow("credentials decoded")
            << http << QStringList{"http_proxy=http://us%40er:p%3Ass%2Fw@proxy.test:3128/"}
            << "http proxy.test:3128 us@er:p:ss/w";
        QTest::newRow("socks5") << https << QStringList{"https_proxy=socks5h://proxy.test:1081"}
                                << "socks5 proxy.test:1081";
        QTest::newRow("tls to the proxy is not offered")
            << https << QStringList{"https_proxy=https://proxy.test:443"} << "direct";
        QTest::newRow("not an address") << http << QStringList{"http_proxy=http://"} << "direct";

        const QStringList proxy{"http_proxy=10.0.0.1:3128"};
        const auto withNoProxy = [&](const QString &list) { return proxy + QStringList{"no_proxy=" + list}; };
        QTest::newRow("no_proxy host") << http << withNoProxy("dl.example.test") << "direct";
        QTest::newRow("no_proxy domain") << http << withNoProxy("example.test") << "direct";
        QTest::newRow("no_proxy .domain") << http << withNoProxy(".example.test") << "direct";
        QTest::newRow("no_proxy *.domain") << http << withNoProxy("*.example.test") << "direct";
        QTest::newRow("no_proxy is no substring match")
            << http << withNoProxy("ample.test") << "http 10.0.0.1:3128";
        QTest::newRow("no_proxy list with blanks")
            << http << withNoProxy("other.test, DL.Example.Test ,x") << "direct";
        QTest::newRow("no_proxy entry with port") << http << withNoProxy("dl.example.test:8080") << "direct";
        QTest::newRow("no_proxy star") << http << withNoProxy("*") << "direct";
        QTest::newRow("NO_PROXY upper case")
            << http << proxy + QStringList{"NO_PROXY=example.test"} << "direct";
        QTest::newRow("no_proxy address") << "http://127.0.0.1:8080/x" << withNoProxy("127.0.0.1") << "direct";
        QTest::newRow("no_proxy address is exact")
            << "http://127.0.0.10:8080/x" << withNoProxy("127.0.0.1") << "http 10.0.0.1:3128";
        QTest::newRow("no_proxy range") << "http://10.20.30.40/x" << withNoProxy("10.0.0.0/8") << "direct";
        QTest::newRow("no_proxy range elsewhere")
            << "http://11.20.30.40/x" << withNoProxy("10.0.0.0/8") << "http 10.0.0.1:3128";
        QTest::newRow("no_proxy IPv6") << "http://[::1]:8080/x" << withNoProxy("[::1]") << "direct";
        // Addresses match exactly: the IPv6 loopback is not the IPv4 one,
        // whichever side names which.
        QTest::newRow("no_proxy ::1 is not 127.0.0.1")
            << "http://127.0.0.1:8080/x" << withNoProxy("::1") << "http 10.0.0.1:3128";
        QTest::newRow("no_proxy [::1]:80 is not 127.0.0.1")
            << "http://127.0.0.1:80/x" << withNoProxy("[::1]:80") << "http 10.0.0.1:3128";
        QTest::newRow("no_proxy 127.0.0.1 is not ::1")
            << "http://[::1]:8080/x" << withNoProxy("127.0.0.1") << "http 10.0.0.1:3128";
        QTest::newRow("no_proxy :: is not 0.0.0.0")
            << "http://0.0.0.0:8080/x" << withNoProxy("::") << "http 10.0.0.1:3128";
        // An IPv4 address written as IPv6 is still that address.
        QTest::newRow("IPv4-mapped host, IPv4 entry")
            << "http://[::ffff:127.0.0.1]:8080/x" << withNoProxy("127.0.0.1") << "direct";
        QTest::newRow("IPv4 host, IPv4-mapped entry")
            << "http://127.0.0.1:8080/x" << withNoProxy("::ffff:127.0.0.1") << "direct";
        QTest::newRow("IPv4-mapped host in an IPv4 range")
            << "http://[::ffff:10.20.30.40]/x" << withNoProxy("10.0.0.0/8") << "direct";
        QTest::newRow("IPv4 host in an IPv4-mapped range")
            << "http://10.20.30.40/x" << withNoProxy("::ffff:10.0.0.0/104") << "direct";
        QTest::newRow("IPv4-mapped range elsewhere")
            << "http://11.20.30.40/x" << withNoProxy("::ffff:10.0.0.0/104") << "http 10.0.0.1:3128";
        QTest::newRow("loopback is proxied unless listed")
            << "http://127.0.0.1:8080/x" << proxy << "http 10.0.0.1:3128";
    }

    void environmentRules()
    {
        QFETCH(QString, url);
        QFETCH(QStringList, env);
        QFETCH(QString, expected);
        QProcessEnvironment environment;
        for (const QString &pair : env)
            environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
        QCOMPARE(describe(NetworkProxy::proxyFromEnvironment(QUrl(url), environment)), expected);
    }

    void everyRequestTakesTheProxy_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<QString>("noProxy");
        QTest::addColumn<bool>("direct");
        QTest::newRow("http") << false << QString() << false;
        QTest::newRow("https") << true << QString() << false;
        QTest::newRow("http, no_proxy") << false << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("https, no_proxy") << true << QStringLiteral("localhost,127.0.0.1") << true;
        // The servers listen on 127.0.0.1, which these entries do not name.
        QTest::newRow("http, no_proxy ::1") << false << QStringLiteral("::1") << false;
        QTest::newRow("https, no_proxy [::1]:80") << true << QStringLiteral("[::1]:80") << false;
    }

    void everyRequestTakesTheProxy()
    {
        QFETCH(bool, https);
        QFETCH(QString, noProxy);
        QFETCH(bool, direct);
        useProxy(m_proxy.url(), noProxy);

        QTemporaryDir target;
        MessageCapture capture;
        const QStringList events = download(https, target.path());
        QVERIFY2(events.contains("downloadFinished " + target.filePath("ZorvRender/Render-Setup.exe") + " true"),
                 qPrintable(events.join('\n')));
        QVERIFY(sendAnalytics(capture));

        const LoopbackServer &server = service(https);
        QCOMPARE(server.requestCount(LoopbackServer::servicePath("ZorvRender")), 1);
        QCOMPARE(server.requestCount(m_file), 1);
        const QStringList seen = targets(m_proxy.requests());
        if (direct) {
            QVERIFY2(seen.isEmpty(), qPrintable(seen.join('\n')));
            return;
        }
        if (https) {
            // A tunnel per connection: one or more to the same address.
            QVERIFY2(seen.contains("CONNECT 127.0.0.1:" + QString::number(server.port())),
                     qPrintable(seen.join('\n')));
        } else {
            QVERIFY2(seen.contains("POST " + server.url(LoopbackServer::servicePath("ZorvRender"))),
                     qPrintable(seen.join('\n')));
            QVERIFY2(seen.contains("GET " + server.url(m_file)), qPrintable(seen.join('\n')));
        }
        QVERIFY2(seen.contains("POST " + m_collector.url("/sa")), qPrintable(seen.join('\n')));
        const QString ga4 = "POST " + m_collector.url("/mp/collect");
        QVERIFY2(std::any_of(seen.cbegin(), seen.cend(), [&](const QString &s) { return s.startsWith(ga4); }),
                 qPrintable(seen.join('\n')));
    }

    // The program decides once for every client. libcurl reads no_proxy
    // itself, by rules of its own, even when given a proxy; the Sensors
    // client must not let it undo the decision.
    void sensorsClientKeepsTheProgramsChoice_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::newRow("no_proxy") << QByteArray("no_proxy");
        QTest::newRow("NO_PROXY") << QByteArray("NO_PROXY");
    }

    void sensorsClientKeepsTheProgramsChoice()
    {
        QFETCH(QByteArray, variable);
        qputenv(variable.constData(), "127.0.0.1,localhost");
        const QString url = m_collector.url("/sa");
        sensors_analytics::HttpProxy proxy;
        proxy.host = "127.0.0.1";
        proxy.port = m_proxy.port();
        QVERIFY(sensors_analytics::postForm(url.toStdString(), "data_list=&gzip=1", {},
                                            [&](const std::string &) { return proxy; }));
        QCOMPARE(targets(m_proxy.requests()), QStringList{"POST " + url});
        QCOMPARE(m_collector.count(), 1);
    }

    // What a real proxy is for: the tool never resolves the name itself.
    void namesAreResolvedByTheProxy()
    {
        m_proxy.addLoopbackName(QStringLiteral("service.zorv.test"));
        useProxy(m_proxy.url(), QString());
        const QString address = QStringLiteral("http://service.zorv.test:%1").arg(m_plain.port());
        qputenv("ZORV_SERVICE_URL", address.toUtf8());
        QTemporaryDir target;
        DownloadManager manager;
        SignalRecorder rec(&manager);
        manager.startDownload(request(), target.path());
        QVERIFY(rec.waitForOutcome());
        QVERIFY2(rec.events.contains("downloadFinished " + target.filePath("ZorvRender/Render-Setup.exe") + " true"),
                 qPrintable(rec.events.join('\n')));
        QVERIFY(targets(m_proxy.requests()).contains("POST " + address + LoopbackServer::servicePath("ZorvRender")));
    }

    void credentialsOfTheSettingAreUsed_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void credentialsOfTheSettingAreUsed()
    {
        QFETCH(bool, https);
        m_proxy.requireCredentials(kProxyUser, kProxyPassword);
        useProxy(m_proxy.url(kProxyUser, kProxyPassword), QString());
        MessageCapture capture;

        QTemporaryDir target;
        const QStringList events = download(https, target.path());
        QVERIFY2(events.contains("downloadFinished " + target.filePath("ZorvRender/Render-Setup.exe") + " true"),
                 qPrintable(events.join('\n')));
        QVERIFY(sendAnalytics(capture));

        const QByteArray expected = "Basic " + (kProxyUser + ':' + kProxyPassword).toUtf8().toBase64();
        int authorised = 0;
        for (const ProxiedRequest &r : m_proxy.requests())
            authorised += r.proxyAuthorization == expected ? 1 : 0;
        // Lookup and download (or their tunnel), GA4 and Sensors at least.
        QVERIFY2(authorised >= (https ? 3 : 4), qPrintable(targets(m_proxy.requests()).join('\n')));

        const QString everything = capture.lines().join('\n') + events.join('\n');
        QVERIFY2(!everything.contains(kProxyPassword) && !everything.contains(kProxyUser), qPrintable(everything));
        QVERIFY(NetworkProxy::refusal().isEmpty());
    }

    void refusalNamesTheProxy_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("withCredentials");
        QTest::newRow("http, no credentials") << false << false;
        QTest::newRow("http, wrong credentials") << false << true;
        QTest::newRow("https, no credentials") << true << false;
        QTest::newRow("https, wrong credentials") << true << true;
    }

    void refusalNamesTheProxy()
    {
        QFETCH(bool, https);
        QFETCH(bool, withCredentials);
        m_proxy.requireCredentials(kProxyUser, kProxyPassword);
        useProxy(withCredentials ? m_proxy.url(kProxyUser, kWrongPassword) : m_proxy.url(), QString());
        MessageCapture capture;

        QTemporaryDir target;
        const QString refusal = "Proxy authentication required: " + m_proxy.address();
        const QStringList events = download(https, target.path());
        QCOMPARE(events.join('\n'), QStringList({"apiRequestStarted", "apiError API request failed: " + refusal,
                                                "apiRequestFinished false", "finished failed service"})
                                       .join('\n'));
        QVERIFY(!sendAnalytics(capture));

        // Nothing reached the server, nothing was written.
        QVERIFY(!m_proxy.requests().isEmpty());
        QVERIFY(service(https).requests().isEmpty());
        QCOMPARE(m_collector.count(), 0);
        QVERIFY(QDir(target.path()).isEmpty());

        QCOMPARE(NetworkProxy::refusal(), refusal);
        QCOMPARE(NetworkProxy::withRefusal("Check your connection."), "Check your connection.\n" + refusal);
        // Said once, however many requests met it.
        QCOMPARE(capture.lines().count("warning " + refusal), 1);

        const QString everything = capture.lines().join('\n') + events.join('\n');
        for (const QString &secret : {kProxyPassword, kWrongPassword, kProxyUser})
            QVERIFY2(!everything.contains(secret), qPrintable(everything));

        // A request that gets past the proxy ends the refusal.
        clearProxyVariables();
        QTemporaryDir second;
        download(https, second.path());
        QCOMPARE(NetworkProxy::refusal(), QString());
    }

    // A proxy with Windows sign-in (NTLM, or Negotiate offered beside it),
    // given a domain account in the setting ("CORP%5Cuser"), none, or one
    // with a wrong password. Whatever it answers, no run of the tool signs in
    // and fails more than twice: a domain locks an account after a few
    // failed sign-ins. A refusal is the error at once, for lookups,
    // downloads and both analytics clients alike.
    void windowsSignIn_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("negotiate");
        QTest::addColumn<QString>("password"); // empty: no credentials
        for (const bool https : {false, true}) {
            for (const bool negotiate : {false, true}) {
                const QString name = QStringLiteral("%1, %2, ").arg(https ? "https" : "http",
                                                                   negotiate ? "Negotiate or NTLM" : "NTLM");
                QTest::newRow(qPrintable(name + "right password")) << https << negotiate << kProxyPassword;
                QTest::newRow(qPrintable(name + "wrong password")) << https << negotiate << kWrongPassword;
                QTest::newRow(qPrintable(name + "no credentials")) << https << negotiate << QString();
            }
        }
    }

    void windowsSignIn()
    {
        QFETCH(bool, https);
        QFETCH(bool, negotiate);
        QFETCH(QString, password);
        // A proxy of its own per row: what one run learnt of a proxy stays.
        RecordingProxy proxy;
        QVERIFY(proxy.start());
        proxy.requireWindowsSignIn({{kDomain, kDomainUser, kProxyPassword}}, negotiate);
        const QString user = password.isEmpty() ? QString() : kDomain + '\\' + kDomainUser;
        useProxy(proxy.url(user, password), QString());
        MessageCapture capture;

        QTemporaryDir target;
        const QStringList events = download(https, target.path());
        const bool accepted = password == kProxyPassword;
        const QString refusal = "Proxy authentication required: " + proxy.address();
        if (accepted) {
            QVERIFY2(events.contains("downloadFinished " + target.filePath("ZorvRender/Render-Setup.exe") + " true"),
                     qPrintable(events.join('\n')));
        } else {
            QCOMPARE(events, (QStringList{"apiRequestStarted", "apiError API request failed: " + refusal,
                                          "apiRequestFinished false", "finished failed service"}));
            QVERIFY(service(https).requests().isEmpty());
        }
        QVERIFY2(sendAnalytics(capture) == accepted, qPrintable(capture.lines().join('\n')));
        if (!accepted) {
            // Later requests are not even put to the proxy.
            const int seenByProxy = proxy.requests().size();
            QTemporaryDir again;
            QCOMPARE(download(https, again.path()).join('\n'),
                     QStringList({"apiRequestStarted", "apiError API request failed: " + refusal,
                                  "apiRequestFinished false", "finished failed service"})
                         .join('\n'));
            QCOMPARE(proxy.requests().size(), seenByProxy);
        }

        const QList<ProxySignIn> signIns = proxy.signIns();
        QStringList seen;
        for (const ProxySignIn &s : signIns)
            seen << QStringLiteral("%1 %2\\%3 %4").arg(s.scheme, s.domain, s.user, s.accepted ? "ok" : "refused");
        // One sign-in at a time for the whole program: the first refusal is
        // the only one (two would still spare the account).
        QVERIFY2(proxy.failedSignIns() <= (accepted ? 0 : 1), qPrintable(seen.mid(0, 20).join('\n')));
        if (!password.isEmpty()) {
            QVERIFY2(!signIns.isEmpty(), "no sign-in with the credentials of the setting");
            for (const ProxySignIn &s : signIns)
                QVERIFY2(s.user == kDomainUser && s.domain.compare(kDomain, Qt::CaseInsensitive) == 0,
                         qPrintable(seen.join('\n')));
        }
        QVERIFY2(NetworkProxy::refusal() == (accepted ? QString() : refusal), qPrintable(capture.lines().join('\n')));

        const QString everything = capture.lines().join('\n') + events.join('\n');
        for (const QString &secret : {kProxyPassword, kWrongPassword, kDomainUser})
            QVERIFY2(!everything.contains(secret), qPrintable(everything));
    }

    // A proxy that cannot be reached is named as such, for a tunnel too,
    // where the relay met the failure and Qt only its giving up.
    void unreachableProxyIsNamed_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void unreachableProxyIsNamed()
    {
        QFETCH(bool, https);
        quint16 closedPort = 0;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            closedPort = closed.serverPort();
        }
        useProxy(QStringLiteral("http://127.0.0.1:%1").arg(closedPort), QString());
        QTemporaryDir target;
        const QStringList events = download(https, target.path());
        QCOMPARE(events.join('\n'),
                 QStringList({"apiRequestStarted",
                              QStringLiteral("apiError API request failed: Proxy refused the connection: 127.0.0.1:%1")
                                  .arg(closedPort),
                              "apiRequestFinished false", "finished failed service"})
                     .join('\n'));
    }

    // The relay is a proxy on a loopback port that any local user could
    // reach: it passes on only what carries the run's key (a header with a
    // CONNECT, Basic credentials with a plain request, as Qt sends them),
    // and nothing of anyone else's reaches the proxy.
    void relayTakesOnlyTheRunsKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<int>("upstreamRequests");
        QTest::newRow("no key") << "none" << "CONNECT" << QByteArray("HTTP/1.1 403") << 0;
        QTest::newRow("wrong key") << "wrong" << "CONNECT" << QByteArray("HTTP/1.1 403") << 0;
        QTest::newRow("key one short") << "short" << "CONNECT" << QByteArray("HTTP/1.1 403") << 0;
        QTest::newRow("the run's key") << "right" << "CONNECT" << QByteArray("HTTP/1.1 200") << 1;
        QTest::newRow("plain, no key") << "none" << "GET" << QByteArray("HTTP/1.1 407") << 0;
        QTest::newRow("plain, wrong key") << "wrong" << "GET" << QByteArray("HTTP/1.1 403") << 0;
        QTest::newRow("plain, the run's key") << "right" << "GET" << QByteArray("HTTP/1.1 ") << 1;
    }

    void relayTakesOnlyTheRunsKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, method);
        QFETCH(QByteArray, status);
        QFETCH(int, upstreamRequests);
        const QNetworkProxy relay =
            ProxyRelay::relayFor(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_proxy.port()));
        QVERIFY(relay.hostName() == QLatin1String("127.0.0.1") && relay.port() != m_proxy.port());
        QCOMPARE(relay.rawHeaderList().size(), 1);
        const QByteArray name = relay.rawHeaderList().first();
        QByteArray value = relay.rawHeader(name);
        QByteArray password = relay.password().toLatin1();
        QCOMPARE(password, value);
        if (key == "wrong") {
            value[value.size() - 1] = value.endsWith('0') ? '1' : '0';
            password = value;
        } else if (key == "short") {
            value.chop(1);
        }

        const bool tunnel = method == "CONNECT";
        const QByteArray target = "127.0.0.1:" + QByteArray::number(tunnel ? m_tls.port() : m_plain.port());
        QByteArray head = tunnel ? "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n"
                                 : "GET http://" + target + "/ HTTP/1.1\r\nHost: " + target + "\r\n";
        if (key != "none") {
            head += tunnel ? name + ": " + value + "\r\n"
                           : "Proxy-Authorization: Basic " + (relay.user().toLatin1() + ':' + password).toBase64() +
                                 "\r\n";
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, relay.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(head + "\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine() || socket.state() == QAbstractSocket::UnconnectedState, 10000);
        QVERIFY2(socket.readLine().startsWith(status), qPrintable(targets(m_proxy.requests()).join('\n')));
        QCOMPARE(m_proxy.requests().size(), upstreamRequests);
    }

    // Basic and Digest with the credentials of the setting, over http and
    // through a tunnel (where the program answers the proxy itself).
    void basicAndDigest_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("digest");
        QTest::addColumn<bool>("right");
        for (const bool https : {false, true}) {
            for (const bool digest : {false, true}) {
                for (const bool right : {true, false}) {
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                                 .arg(https ? "https" : "http", digest ? "Digest" : "Basic",
                                                      right ? "right password" : "wrong password")))
                        << https << digest << right;
                }
            }
        }
    }

    void basicAndDigest()
    {
        QFETCH(bool, https);
        QFETCH(bool, digest);
        QFETCH(bool, right);
        RecordingProxy proxy;
        QVERIFY(proxy.start());
        if (digest)
            proxy.requireDigest(kProxyUser, kProxyPassword);
        else
            proxy.requireCredentials(kProxyUser, kProxyPassword);
        useProxy(proxy.url(kProxyUser, right ? kProxyPassword : kWrongPassword), QString());

        QTemporaryDir target;
        const QStringList events = download(https, target.path());
        if (right) {
            QVERIFY2(events.contains("downloadFinished " + target.filePath("ZorvRender/Render-Setup.exe") + " true"),
                     qPrintable(events.join('\n')));
            QCOMPARE(proxy.failedSignIns(), 0);
        } else {
            QCOMPARE(events.join('\n'),
                     QStringList({"apiRequestStarted",
                                  "apiError API request failed: Proxy authentication required: " + proxy.address(),
                                  "apiRequestFinished false", "finished failed service"})
                         .join('\n'));
            QVERIFY(proxy.failedSignIns() >= 1 && proxy.failedSignIns() <= 2);
        }
        if (digest) {
            const QList<ProxySignIn> signIns = proxy.signIns();
            QCOMPARE(std::count_if(signIns.cbegin(), signIns.cend(), [](const ProxySignIn &s) { return s.accepted; }) > 0,
                     right);
        }
    }

    // The Sensors client's libcurl takes the relay for a tunnel too (with
    // the run's key, or the relay would turn it away before the proxy saw
    // anything), and after a refusal it does not sign in again.
    void sensorsTunnelTakesTheRelay_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("right password") << kProxyPassword;
        QTest::newRow("wrong password") << kWrongPassword;
    }

    void sensorsTunnelTakesTheRelay()
    {
        QFETCH(QString, password);
        RecordingProxy proxy;
        QVERIFY(proxy.start());
        proxy.requireWindowsSignIn({{kDomain, kDomainUser, kProxyPassword}}, true);
        useProxy(proxy.url(kDomain + '\\' + kDomainUser, password), QString());
        // libcurl does not trust the test authority: the upload itself fails
        // after the tunnel, which is all this is about.
        const std::string url = m_tls.url(LoopbackServer::servicePath("ZorvRender")).toStdString();
        const sensors_analytics::HttpProxy route = Analytics::detail::sensorsProxyFor(url);
        QCOMPARE(QString::fromStdString(route.host), QStringLiteral("127.0.0.1"));
        QVERIFY(route.port != proxy.port());
        sensors_analytics::postForm(url, "data_list=&gzip=1", {}, &Analytics::detail::sensorsProxyFor);

        const QString connect = "CONNECT 127.0.0.1:" + QString::number(m_tls.port());
        QVERIFY2(targets(proxy.requests()).contains(connect), qPrintable(targets(proxy.requests()).join('\n')));
        const QList<ProxySignIn> signIns = proxy.signIns();
        QCOMPARE(signIns.size(), 1);
        QCOMPARE(signIns.first().user, kDomainUser);
        QCOMPARE(signIns.first().accepted, password == kProxyPassword);

        if (password != kProxyPassword) {
            const int seen = proxy.requests().size();
            QVERIFY(!sensors_analytics::postForm(url, "data_list=&gzip=1", {}, &Analytics::detail::sensorsProxyFor));
            QCOMPARE(proxy.requests().size(), seen);
            QCOMPARE(proxy.failedSignIns(), 1);
        }
    }

    // A proxy that hangs up after its NTLM challenge: the rest of the
    // handshake belongs to that connection, and sent on a new one it would
    // be an answer to no challenge, a failed sign-in.
    void proxyHangingUpMidSignIn()
    {
        RecordingProxy proxy;
        QVERIFY(proxy.start());
        proxy.requireWindowsSignIn({{kDomain, kDomainUser, kProxyPassword}}, false);
        proxy.hangUpAfterChallenge(true);
        useProxy(proxy.url(kDomain + '\\' + kDomainUser, kProxyPassword), QString());
        QTemporaryDir target;
        const QStringList events = download(true, target.path());
        QVERIFY2(events.contains("apiRequestFinished false"), qPrintable(events.join('\n')));
        QCOMPARE(proxy.failedSignIns(), 0);
        QVERIFY(service(true).requests().isEmpty());
    }

    // Requests that set out together, each on a connection of its own (as
    // the downloads and the analytics events do), over http or https: the
    // proxy that refuses sees one failed sign-in, not one per request.
    void burstSignsInOnce_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void burstSignsInOnce()
    {
        QFETCH(bool, https);
        RecordingProxy proxy;
        QVERIFY(proxy.start());
        proxy.requireWindowsSignIn({{kDomain, kDomainUser, kProxyPassword}}, false);
        useProxy(proxy.url(kDomain + '\\' + kDomainUser, kWrongPassword), QString());
        const QString url = service(https).url(LoopbackServer::servicePath("ZorvRender"));
        QObject owner;
        QList<QNetworkReply *> replies;
        for (int i = 0; i < 4; ++i) {
            QNetworkAccessManager *manager = NetworkAccess::createManager(&owner);
            replies << manager->post(NetworkAccess::request(QUrl(url)), QByteArray("{}"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.cbegin(), replies.cend(), [](QNetworkReply *r) { return r->isFinished(); }),
                                 20000);
        for (QNetworkReply *r : replies)
            QCOMPARE(r->error(), QNetworkReply::ProxyAuthenticationRequiredError);
        QCOMPARE(proxy.failedSignIns(), 1);
        QVERIFY(service(https).requests().isEmpty());
    }

    // Proxies answer 407 with an error page, sized or in chunks, and keep
    // the connection for the rest of NTLM: the page is read past, and the
    // sign-in goes on where it must.
    void errorPagesOfTheProxy_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<int>("page");
        for (const bool https : {false, true}) {
            const QString scheme = https ? "https" : "http";
            QTest::newRow(qPrintable(scheme + ", sized page")) << https << int(RecordingProxy::ErrorPage::Sized);
            QTest::newRow(qPrintable(scheme + ", page in chunks")) << https << int(RecordingProxy::ErrorPage::Chunked);
        }
    }

    void errorPagesOfTheProxy()
    {
        QFETCH(bool, https);
        QFETCH(int, page);
        RecordingProxy proxy;
        QVERIFY(proxy.start());
        proxy.requireWindowsSignIn({{kDomain, kDomainUser, kProxyPassword}}, false);
        proxy.sendErrorPages(RecordingProxy::ErrorPage(page));
        useProxy(proxy.url(kDomain + '\\' + kDomainUser, kProxyPassword), QString());
        QTemporaryDir target;
        const QStringList events = download(https, target.path());
        QVERIFY2(events.contains("downloadFinished " + target.filePath("ZorvRender/Render-Setup.exe") + " true"),
                 qPrintable(events.join('\n')));
        QCOMPARE(proxy.failedSignIns(), 0);
    }

    // Qt answers the relay's request for the key by sending the request
    // again, on the same connection when it sees no reason not to (Qt on
    // Windows does): the relay takes it there.
    void relayAsksForTheKeyOnTheSameConnection()
    {
        const QNetworkProxy relay =
            ProxyRelay::relayFor(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_proxy.port()));
        const QByteArray target = "127.0.0.1:" + QByteArray::number(m_plain.port());
        const QByteArray request = "POST http://" + target + "/none HTTP/1.1\r\nHost: " + target +
                                   "\r\nContent-Length: 4\r\n";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, relay.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request + "\r\nbody");
        QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), 10000);
        QVERIFY(socket.readLine().startsWith("HTTP/1.1 407"));
        QByteArray rest;
        QTRY_VERIFY_WITH_TIMEOUT((rest += socket.readAll()).endsWith("\r\n\r\n"), 10000);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        socket.write(request + "Proxy-Authorization: Basic " +
                     (relay.user().toLatin1() + ':' + relay.password().toLatin1()).toBase64() + "\r\n\r\nbody");
        QTRY_VERIFY_WITH_TIMEOUT(targets(m_proxy.requests()).contains("POST http://" + target + "/none"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), 10000);
        QVERIFY(socket.readLine().startsWith("HTTP/1.1 "));
    }

    void startUpSummaryHidesCredentials()
    {
        useProxy(m_proxy.url(kProxyUser, kProxyPassword), QStringLiteral("example.test"));
        qputenv("HTTP_PROXY", "http://10.6.6.6:1");
        const QString summary = NetworkProxy::settingsSummary().join('\n');
        QCOMPARE(summary, QStringLiteral("Network proxy for http: %1 from http_proxy, with credentials\n"
                                         "Network proxy for https: %1 from https_proxy, with credentials\n"
                                         "Network proxy bypassed for: example.test")
                              .arg(m_proxy.address()));
        qunsetenv("http_proxy");
        QVERIFY(NetworkProxy::settingsSummary().contains(
            "Network proxy: HTTP_PROXY is not read, set http_proxy instead"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestNetworkProxy)
#include "tst_network_proxy.moc"
