/*
 * Tests the analytics code end to end against a collector server inside the test process, whose
 * addresses are passed in through environment variables. A test initialises Analytics for a
 * region, tracks an event and then checks the request that arrived and the log lines that were
 * written. The region decides the way: "usa" goes to GA4, which sends in the background and has to
 * be waited for, while the Chinese and test regions go to Sensors, which has sent by the time
 * track returns. The server lives for the whole run, the message capture for one test.
 */
#include "analytics.h"
#include "analytics_internal.h"
#include "collector_server.h"
#include "message_capture.h"
#include "sensors_analytics.h"
#include "system_utils.h"
#include "test_sandbox.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QtTest>

#include <optional>

namespace {

// cleanup searches every captured log line for this text, so it must be something no ordinary
// message contains.
const QString kSecret = QStringLiteral("loopback-secret-00000x");
const QString kMeasurementId = QStringLiteral("G-LOOPBACK01");
// Passed in directly so that most tests do not depend on the id stored on the machine. It comes
// back as GA4's client_id and as the distinct_id of Sensors.
const QString kCid = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kVersion = QStringLiteral("1.0.1.0020");

// Six entries; sensorsRegions adds two and expects the log to count 8, so a change here changes
// that line. The duration is a qint64 on purpose: both ways send that type as the string "42".
QVariantMap resultProperties()
{
    return {{QStringLiteral("install_status"), QStringLiteral("first")},
            {QStringLiteral("install_options"), QStringLiteral("current_user")},
            {QStringLiteral("source"), QStringLiteral("setup")},
            {QStringLiteral("product"), QStringLiteral("render,launcher")},
            {QStringLiteral("status"), QStringLiteral("done")},
            {QStringLiteral("duration"), qint64(42)}};
}

// A body that is not a JSON object gives an empty object, so the comparison that follows fails
// instead of the test crashing.
QJsonObject json(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// Reads the first event only. A missing level gives an empty object, not an error.
QJsonObject ga4Params(const QJsonObject &body)
{
    return body.value("events").toArray().first().toObject().value("params").toObject();
}

} // namespace

// Qt Test runs initTestCase once, and init and cleanup around each data row, so every row starts
// with a fresh capture and an emptied server.
class TestAnalytics final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void usaSendsGa4_data();
    void usaSendsGa4();
    void ga4ParamTypes();
    void initUsesStoredCid();
    void sensorsRegions_data();
    void sensorsRegions();
    void regionsWithoutServerStageOnly_data();
    void regionsWithoutServerStageOnly();
    void refusedInitStillSendsGa4();
    void ga4SilentServerTimesOut();
    void ga4HttpErrorKeepsSecretOutOfLog();
    void shutdownFollowsAboutToQuit();

private:
    // Shared by all tests, so its requests and its stalled state have to be reset between them.
    std::unique_ptr<CollectorServer> m_server;
    // Optional so that the capture can begin in init and end in cleanup while the test object
    // lives on.
    std::optional<MessageCapture> m_messages;
};

// The addresses are taken from the running server, so it has to listen before the variables are
// set, and they have to be set before a test initialises Analytics.
void TestAnalytics::initTestCase()
{
    m_server = std::make_unique<CollectorServer>();
    QVERIFY(m_server->isListening());
    qputenv("ZORV_GA4_ENDPOINT", m_server->url("/mp/collect").toUtf8());
    qputenv("ZORV_GA4_MEASUREMENT_ID", kMeasurementId.toUtf8());
    qputenv("ZORV_GA4_API_SECRET", kSecret.toUtf8());
    // The two Sensors addresses share a path and differ only in the project, which is how
    // sensorsRegions tells which one a region chose.
    qputenv("ZORV_SENSORS_URL_PRODUCTION", m_server->url("/sa?project=production").toUtf8());
    qputenv("ZORV_SENSORS_URL_TEST", m_server->url("/sa?project=default").toUtf8());
}

void TestAnalytics::init()
{
    m_messages.emplace();
}

void TestAnalytics::cleanup()
{
    // Shut down while the capture still runs, so that the messages of the shutdown are searched
    // for the secret as well.
    Analytics::shutdown();
    const QStringList lines = m_messages->lines();
    m_messages.reset();
    for (const QString &line : lines)
        QVERIFY2(!line.contains(kSecret), qPrintable(line));
    // A test that failed halfway may have left the server stalled; the next one needs it answering
    // and without old requests.
    m_server->setStalled(false);
    m_server->clear();
}

// Both rows expect the same result: the region is trimmed and put in lower case before it is used.
void TestAnalytics::usaSendsGa4_data()
{
    QTest::addColumn<QString>("region");
    QTest::newRow("usa") << "usa";
    QTest::newRow("upper case with blanks") << " USA ";
}

void TestAnalytics::usaSendsGa4()
{
    QFETCH(QString, region);
    QVERIFY(Analytics::detail::initWithCid(region, kVersion, "setup", kCid));
    QCOMPARE(Analytics::detail::values().region, QStringLiteral("usa"));
    QVERIFY(m_messages->lines().contains(QStringLiteral("info Region: \"usa\" Env: \"GLOBAL\"")));
    // The logged address is the Sensors one, which this region does not have.
    QVERIFY(m_messages->lines().contains(QStringLiteral("info URL: \"\"")));

    Analytics::track("A_setup_install_result", resultProperties());
    // The request leaves only once the event loop runs, so its arrival is waited for.
    QTRY_COMPARE(m_server->count(), 1);
    // The success line follows the server's reply, later than the arrival of the request, and
    // needs a wait of its own.
    QTRY_VERIFY(m_messages->lines().contains(
        QStringLiteral("debug GA4 event sent successfully: \"A_setup_install_result\"")));
    QVERIFY(m_server->requestsTo("/sa").isEmpty());

    const CollectorServer::Request request = m_server->requests().first();
    QCOMPARE(request.path, QStringLiteral("/mp/collect"));
    QCOMPARE(request.query.value("api_secret"), kSecret);
    QCOMPARE(request.query.value("measurement_id"), kMeasurementId);
    QCOMPARE(request.headers.value("content-type"), QStringLiteral("application/json"));

    // Compact with sorted keys: exactly what Qt writes back for the same object.
    const QJsonObject body = json(request.body);
    QCOMPARE(request.body, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QCOMPARE(body.value("client_id").toString(), kCid);
    const QJsonObject event = body.value("events").toArray().first().toObject();
    QCOMPARE(event.value("name").toString(), QStringLiteral("A_setup_install_result"));

    const QJsonObject params = event.value("params").toObject();
    // A 64-bit integer travels as a string, while the fixed entries below such as pro_type are
    // numbers.
    QCOMPARE(params.value("duration"), QJsonValue("42"));
    QCOMPARE(params.value("engagement_time_msec"), QJsonValue("1"));
    QCOMPARE(params.value("pro_type"), QJsonValue(0));
    QCOMPARE(params.value("user_login_identity"), QJsonValue(0));
    QCOMPARE(params.value("global_team_id"), QJsonValue(0));
    // The name of the team key depends on the region: global_team_id here, cn_team_id for the
    // Chinese ones.
    QVERIFY(!params.contains("cn_team_id"));
    QCOMPARE(params.value("status"), QJsonValue("done"));
    QCOMPARE(params.value("product"), QJsonValue("render,launcher"));
    QCOMPARE(params.value("installer_version"), QJsonValue(kVersion));
    QCOMPARE(params.value("version"), QJsonValue(kVersion));
    QCOMPARE(params.value("platform_type"), QJsonValue("setup"));
    // The system version and the language differ between machines, so they are compared with the
    // same calls and not with fixed text.
    QCOMPARE(params.value("os_version"), QJsonValue(SystemUtils::osVersionString()));
    QCOMPARE(params.value("local_language"), QJsonValue(QLocale().name()));
    QCOMPARE(params.value("session_id").toString(), Analytics::detail::values().sessionId);
    QCOMPARE(params.value("session_id").toString().size(), 36);
    QVERIFY(!params.value("os_name").toString().isEmpty());
}

// Calls the conversion directly, without a server or an initialised Analytics, so the values it
// needs are filled in by hand.
void TestAnalytics::ga4ParamTypes()
{
    Analytics::detail::Values values;
    values.region = QStringLiteral("usa");
    values.appVersion = kVersion;
    // One entry for each kind of value, then two whose keys the fixed entries also use. Booleans
    // become 1 or 0, int and double stay numbers, and the other integer types become strings: 1
    // shifted by 40 arrives as "1099511627776" and 3u as "3".
    const QVariantMap properties = {{QStringLiteral("yes"), true},
                                    {QStringLiteral("no"), false},
                                    {QStringLiteral("int"), 7},
                                    {QStringLiteral("double"), 2.5},
                                    {QStringLiteral("text"), QStringLiteral("x")},
                                    {QStringLiteral("int64"), qint64(1) << 40},
                                    {QStringLiteral("unsigned"), 3u},
                                    {QStringLiteral("version"), QStringLiteral("caller's")},
                                    {QStringLiteral("pro_type"), 9}};
    const QJsonObject params = Analytics::detail::ga4Params(properties, values);
    QCOMPARE(params.value("yes"), QJsonValue(1));
    QCOMPARE(params.value("no"), QJsonValue(0));
    QCOMPARE(params.value("int"), QJsonValue(7));
    QCOMPARE(params.value("double"), QJsonValue(2.5));
    QCOMPARE(params.value("text"), QJsonValue("x"));
    QCOMPARE(params.value("int64"), QJsonValue("1099511627776"));
    QCOMPARE(params.value("unsigned"), QJsonValue("3"));
    // The fixed entries replace the caller's.
    QCOMPARE(params.value("version"), QJsonValue(kVersion));
    QCOMPARE(params.value("pro_type"), QJsonValue(0));

    // Only the region changes, so the difference in the team key can come from nothing else.
    values.region = QStringLiteral("cn");
    const QJsonObject china = Analytics::detail::ga4Params({}, values);
    QCOMPARE(china.value("cn_team_id"), QJsonValue(0));
    QVERIFY(!china.contains("global_team_id"));
}

// Uses the id really stored on the machine, which may be empty. The test holds in both cases: init
// succeeds exactly when there is an id, and the event is sent with whatever id there is.
void TestAnalytics::initUsesStoredCid()
{
    const QString cid = SystemUtils::getCid();
    QCOMPARE(Analytics::init("usa", kVersion, "setup"), !cid.isEmpty());
    QCOMPARE(Analytics::detail::values().cid, cid);

    Analytics::track("A_setup_deploy_open", {{QStringLiteral("install_status"), QStringLiteral("first")}});
    QTRY_COMPARE(m_server->count(), 1);
    QCOMPARE(json(m_server->requests().first().body).value("client_id").toString(), cid);
}

// Two regions for each of the two projects. The last row also shows that the case of the region
// does not matter here.
void TestAnalytics::sensorsRegions_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("project");
    QTest::newRow("cn") << "cn"
                        << "production";
    QTest::newRow("cn2") << "cn2"
                         << "production";
    QTest::newRow("test") << "test"
                          << "default";
    QTest::newRow("pre upper case") << "PRE"
                                    << "default";
}

void TestAnalytics::sensorsRegions()
{
    QFETCH(QString, region);
    QFETCH(QString, project);
    QVERIFY(Analytics::detail::initWithCid(region, kVersion, "setup", kCid));
    QVERIFY(m_messages->lines().contains(
        QStringLiteral("info URL: \"%1\"").arg(m_server->url("/sa?project=" + project))));

    // The six shared properties and two more make the 8 in the log line below. That number counts
    // what the caller passed, not the cid, version and other entries added on the way.
    QVariantMap properties = resultProperties();
    properties.insert(QStringLiteral("flag"), true);
    properties.insert(QStringLiteral("count"), 3);
    Analytics::track("A_setup_install_result", properties);

    // The Sensors branch sends before track returns.
    QCOMPARE(m_server->count(), 1);
    QVERIFY(m_messages->lines().contains(
        QStringLiteral("debug Sensors event sent: \"A_setup_install_result\" with 8 properties")));
    const CollectorServer::Request request = m_server->requests().first();
    QCOMPARE(request.path, QStringLiteral("/sa"));
    QCOMPARE(request.query.value("project"), project);

    QJsonArray records;
    QString error;
    QVERIFY2(decodeSensorsForm(request.body, &records, &error), qPrintable(error));
    // One request carries both records, and the binding of the identity comes before the first
    // event.
    QCOMPARE(records.size(), 2);
    const QJsonObject bind = records[0].toObject();
    QCOMPARE(bind.value("event").toString(), QStringLiteral("$BindID"));
    QCOMPARE(bind["identities"]["identity_render_cid"].toString(), kCid);

    const QJsonObject event = records[1].toObject();
    QCOMPARE(event.value("event").toString(), QStringLiteral("A_setup_install_result"));
    QCOMPARE(event.value("distinct_id").toString(), kCid);
    const QJsonObject props = event.value("properties").toObject();
    QCOMPARE(props.value("cid"), QJsonValue(kCid));
    QCOMPARE(props.value("app_version"), QJsonValue(kVersion));
    QCOMPARE(props.value("platform_type"), QJsonValue("setup"));
    QCOMPARE(props.value("env"), QJsonValue("CN"));
    // The same types as for GA4 with one difference: the 64-bit integer is a string and the int a
    // number here too, but a boolean stays a boolean instead of becoming 1.
    QCOMPARE(props.value("duration"), QJsonValue("42"));
    QCOMPARE(props.value("flag"), QJsonValue(true));
    QCOMPARE(props.value("count"), QJsonValue(3));
    QCOMPARE(props.value("status"), QJsonValue("done"));

    // Nothing went to GA4: a direct GA4 event is the only one that arrives
    // there, and it names the Chinese team key.
    Analytics::sendGa4Event("marker", {});
    QTRY_COMPARE(m_server->requestsTo("/mp/collect").size(), 1);
    const QJsonObject marker = json(m_server->requestsTo("/mp/collect").first().body);
    QCOMPARE(marker["events"][0]["name"].toString(), QStringLiteral("marker"));
    QCOMPARE(ga4Params(marker).value("cn_team_id"), QJsonValue(0));
    // One Sensors request and the marker; an event sent both ways would make it three.
    QCOMPARE(m_server->count(), 2);
}

// A region known to have no server and one that is not known at all behave alike.
void TestAnalytics::regionsWithoutServerStageOnly_data()
{
    QTest::addColumn<QString>("region");
    QTest::newRow("dev") << "dev";
    QTest::newRow("unknown") << "mars";
}

void TestAnalytics::regionsWithoutServerStageOnly()
{
    QFETCH(QString, region);
    QVERIFY(Analytics::detail::initWithCid(region, kVersion, "setup", kCid));
    // An unknown region falls under "CN" too, and initialisation succeeds although there is no
    // address to send to.
    QVERIFY(m_messages->lines().contains(QStringLiteral("info Region: \"%1\" Env: \"CN\"").arg(region)));
    QVERIFY(m_messages->lines().contains(QStringLiteral("info URL: \"\"")));

    Analytics::track("A_setup_deploy_open", {{QStringLiteral("install_status"), QStringLiteral("first")}});
    Analytics::track("A_setup_install_option", {{QStringLiteral("options"), QStringLiteral("select")}});
    // The identity binding and both events wait in the store.
    QCOMPARE(sensors_analytics::Sdk::stagedCount(), 3u);

    // Sent directly to GA4 whatever the region, so its arrival shows that the server can be
    // reached and that the two events above stayed away from it for lack of an address.
    Analytics::sendGa4Event("marker", {});
    QTRY_COMPARE(m_server->count(), 1);
    QCOMPARE(m_server->requests().first().path, QStringLiteral("/mp/collect"));
}

// An empty client id makes initialisation fail, but GA4 does not depend on that: the version and
// the region given are kept and the event goes out.
void TestAnalytics::refusedInitStillSendsGa4()
{
    QVERIFY(!Analytics::detail::initWithCid("usa", kVersion, "setup", QString()));
    // The whole list is compared, so a second warning would fail the test as well.
    QCOMPARE(m_messages->linesStartingWith("warning"),
             QStringList{"warning Failed to initialize Analytics SDK"});
    // The region and address lines are written only for an accepted client.
    QVERIFY(m_messages->linesStartingWith("info").isEmpty());

    Analytics::track("A_setup_deploy_open",
                     {{QStringLiteral("install_status"), QStringLiteral("reinstall")}});
    QTRY_COMPARE(m_server->count(), 1);
    const QJsonObject body = json(m_server->requests().first().body);
    // The key is sent with an empty string rather than left out.
    QCOMPARE(body.value("client_id"), QJsonValue(""));
    QCOMPARE(ga4Params(body).value("install_status"), QJsonValue("reinstall"));
    QCOMPARE(ga4Params(body).value("installer_version"), QJsonValue(kVersion));

    // A Sensors region with a refused client stages nothing but still logs.
    QVERIFY(!Analytics::detail::initWithCid("cn", kVersion, "setup", QString(300, QLatin1Char('c'))));
    Analytics::track("A_setup_deploy_open", {});
    QVERIFY(m_messages->lines().contains(
        QStringLiteral("debug Sensors event sent: \"A_setup_deploy_open\" with 0 properties")));
    QVERIFY(!sensors_analytics::Sdk::isInitialized());
    // Still the one request of the first half: the Sensors event reached neither the server nor
    // GA4.
    QCOMPARE(m_server->count(), 1);
}

void TestAnalytics::ga4SilentServerTimesOut()
{
    QVERIFY(Analytics::detail::initWithCid("usa", kVersion, "setup", kCid));
    m_server->setStalled(true);
    // Counted after initialisation, so that only lines written because of the event are looked at
    // below.
    const int linesBefore = m_messages->lines().size();

    // Started before the event is tracked. The lower bound further down then shows that the
    // warning came from waiting for an answer and not from a request that failed at once.
    QElapsedTimer timer;
    timer.start();
    Analytics::track("A_setup_deploy_open", {});
    // The limit is well above the usual five seconds of QTRY_VERIFY, because the request has to
    // run into its own timeout first.
    QTRY_VERIFY_WITH_TIMEOUT(!m_messages->linesStartingWith("warning").isEmpty(), 15000);
    // Qt's coarse timers may fire up to 5 % early.
    QVERIFY2(timer.elapsed() >= 2700, qPrintable(QString::number(timer.elapsed())));

    const QStringList after = m_messages->lines().mid(linesBefore);
    // The failure is the only line: no success is reported and the warning is not repeated.
    QCOMPARE(after.size(), 1);
    QVERIFY2(after.first().startsWith("warning Failed to send GA4 event: \"A_setup_deploy_open\" "),
             qPrintable(after.first()));

    // Let the held request through so it cannot land in a later test.
    m_server->setStalled(false);
    QTRY_COMPARE(m_server->count(), 1);
}

// The secret is part of the request's address, and network error texts often quote the address, so
// the text of the warning must be free of it.
void TestAnalytics::ga4HttpErrorKeepsSecretOutOfLog()
{
    QVERIFY(Analytics::detail::initWithCid("usa", kVersion, "setup", kCid));
    m_server->failRequest(1, 500);
    Analytics::track("A_setup_deploy_open", {});
    QTRY_COMPARE(m_messages->linesStartingWith("warning").size(), 1);
    const QString warning = m_messages->linesStartingWith("warning").first();
    // Only the beginning is compared, since the rest is the error text.
    QVERIFY2(warning.startsWith("warning Failed to send GA4 event: \"A_setup_deploy_open\" "),
             qPrintable(warning));
    // cleanup would find the secret too; checking here names the warning within the test that
    // caused it.
    QVERIFY2(!warning.contains(kSecret), qPrintable(warning));
}

void TestAnalytics::shutdownFollowsAboutToQuit()
{
    QVERIFY(Analytics::detail::initWithCid("cn", kVersion, "setup", kCid));
    // A second init must not connect the shut-down twice.
    QVERIFY(Analytics::detail::initWithCid("cn", kVersion, "setup", kCid));
    QVERIFY(sensors_analytics::Sdk::isInitialized());

    // The signal is private to Qt, so it is raised by name. The application does not end, and the
    // test can look at the state afterwards.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
    QVERIFY(!sensors_analytics::Sdk::isInitialized());
    // Two connections would run the shutdown twice and could write this line twice. The shutdown
    // in cleanup comes later and is not counted.
    QCOMPARE(m_messages->linesStartingWith("info Analytics SDK shutdown").size(), 1);

    // The quit-time result event of a Sensors region goes nowhere.
    m_server->clear();
    Analytics::track("A_setup_install_result", resultProperties());
    // No wait is needed, because a Sensors request would have arrived before track returned.
    QCOMPARE(m_server->count(), 0);
}

ZORV_TEST_GUILESS_MAIN(TestAnalytics)
#include "tst_analytics.moc"
