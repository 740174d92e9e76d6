/*
 * Drives the Sensors SDK against a local collector and checks which records it stages, sends and
 * keeps. The SDK is reached through static calls, so its state outlives a test: cleanup() must
 * shut it down and reset the timeouts and the collector before the next one. A usual case calls
 * init with the collector's address, tracks events that carry a running number, flushes, and
 * decodes the uploads. The numbers then show which records arrived, in which batch and in what
 * order.
 */
#include "collector_server.h"
#include "sensors_analytics.h"
#include "test_sandbox.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

using sensors_analytics::PropertiesNode;
using sensors_analytics::Sdk;

namespace {

QList<QJsonArray> decodedBatches(const CollectorServer &server)
{
    QList<QJsonArray> batches;
    for (const CollectorServer::Request &request : server.requests()) {
        QJsonArray records;
        QString error;
        // An upload that cannot be decoded still adds an empty batch, so the batches stay in step
        // with the requests and the comparison in the test fails.
        if (!decodeSensorsForm(request.body, &records, &error))
            qWarning("undecodable upload: %s", qPrintable(error));
        batches.append(records);
    }
    return batches;
}

QList<int> sequenceNumbers(const QJsonArray &records)
{
    QList<int> numbers;
    // A missing or non-numeric "seq" becomes -1, which no expected range contains.
    for (const QJsonValue &record : records)
        numbers.append(record[QLatin1String("properties")][QLatin1String("seq")].toInt(-1));
    return numbers;
}

// The end is excluded: range(60, 65) gives 60 to 64, the same convention that stage() uses.
QList<int> range(int from, int to)
{
    QList<int> numbers;
    for (int i = from; i < to; ++i)
        numbers.append(i);
    return numbers;
}

void stage(int from, int to)
{
    for (int i = from; i < to; ++i) {
        PropertiesNode node;
        node.setInteger("seq", i);
        // A failure here returns from stage() only. The test is marked as failed, but its function
        // goes on.
        QVERIFY(Sdk::track("numbered", node));
    }
}

} // namespace

class TestSensorsClient final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void initRefusesBadDistinctId_data();
    void initRefusesBadDistinctId();
    void firstSuccessfulInitWins();
    void bindIdentity_data();
    void bindIdentity();
    void recordLayout();
    void nothingBeforeInitOrAfterShutdown();
    void flushSendsBatchesOfThirty();
    void failedBatchStopsAndKeepsTheRest();
    void largeBatchDoesNotWaitForContinue();
    void fullStoreDropsOldest();
    void emptyUrlStagesWithoutSending();
    void unreachableServerIsBounded();
    void stagingFileSurvivesRestart();

private:
    // Created once and shared by the tests, so the port stays the same and only the records are
    // cleared in between.
    std::unique_ptr<CollectorServer> m_server;
};

void TestSensorsClient::initTestCase()
{
    m_server = std::make_unique<CollectorServer>();
    QVERIFY(m_server->isListening());
}

void TestSensorsClient::cleanup()
{
    // Runs after a failed test as well, which may have left the SDK initialized, the timeouts
    // short or the collector stalled. Without the shutdown, the next init would be answered by the
    // old session.
    Sdk::shutdown();
    Sdk::setTimeouts(Sdk::kDefaultConnectTimeoutMs, Sdk::kDefaultTotalTimeoutMs);
    m_server->setStalled(false);
    m_server->clear();
}

void TestSensorsClient::initRefusesBadDistinctId_data()
{
    QTest::addColumn<QByteArray>("distinctId");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("one byte") << QByteArray("c") << true;
    // 255 bytes is the longest ID accepted, and the next row is the first one that is too long.
    QTest::newRow("255 bytes") << QByteArray(255, 'c') << true;
    QTest::newRow("256 bytes") << QByteArray(256, 'c') << false;
    // The limit counts bytes: 85 three-byte characters plus one byte.
    QTest::newRow("256 bytes of UTF-8") << QString(85, QChar(0x4E2D)).toUtf8() + 'c' << false;
}

void TestSensorsClient::initRefusesBadDistinctId()
{
    QFETCH(QByteArray, distinctId);
    QFETCH(bool, accepted);
    QCOMPARE(Sdk::init("", m_server->url("/sa").toStdString(), distinctId.toStdString(), false, 200),
             accepted);
    // A refused ID must also leave the SDK uninitialized, not merely return false.
    QCOMPARE(Sdk::isInitialized(), accepted);
}

void TestSensorsClient::firstSuccessfulInitWins()
{
    QVERIFY(Sdk::init("", m_server->url("/first").toStdString(), "first-id", false, 200));
    // A second valid init reports success but changes nothing. The third is refused for its ID
    // even though a session exists, and it must not end that session.
    QVERIFY(Sdk::init("", m_server->url("/second").toStdString(), "second-id", true, 5));
    QVERIFY(!Sdk::init("", m_server->url("/third").toStdString(), "", false, 200));
    QVERIFY(Sdk::isInitialized());

    QVERIFY(Sdk::track("ev", PropertiesNode()));
    QVERIFY(Sdk::flush());
    QCOMPARE(m_server->count(), 1);
    // The path, the ID and the absence of "login_id" all have to match the first call; a setting
    // taken over from the second would show in one of them.
    QCOMPARE(m_server->requests().first().path, QStringLiteral("/first"));
    const QJsonObject record = decodedBatches(*m_server).first().first().toObject();
    QCOMPARE(record.value("distinct_id").toString(), QStringLiteral("first-id"));
    QVERIFY(!record.contains("login_id"));
}

void TestSensorsClient::bindIdentity_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("own key") << "identity_render_cid"
                             << "cid-1" << true;
    // This key and the two after it are names that the SDK keeps for itself, so they are refused
    // although the value is fine.
    QTest::newRow("login key") << "$identity_login_id"
                               << "x" << false;
    QTest::newRow("anonymous key") << "$identity_anonymous_id"
                                   << "x" << false;
    QTest::newRow("distinct-ID key") << "$identity_distinct_id"
                                     << "x" << false;
    QTest::newRow("invalid key") << "identity render"
                                 << "x" << false;
    QTest::newRow("empty value") << "identity_render_cid"
                                 << "" << false;
    QTest::newRow("256-byte value") << "identity_render_cid" << QString(256, QLatin1Char('v')) << false;
}

void TestSensorsClient::bindIdentity()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, accepted);

    // Before init even a valid pair is refused, so this line holds for every row.
    QVERIFY(!Sdk::bindIdentity(key.toStdString(), value.toStdString()));
    QVERIFY(Sdk::init("", m_server->url("/sa").toStdString(), "anon", false, 200));
    QCOMPARE(Sdk::bindIdentity(key.toStdString(), value.toStdString()), accepted);
    // An accepted binding stages a record of its own, while a refused one leaves nothing behind.
    QCOMPARE(Sdk::stagedCount(), accepted ? 1u : 0u);
    if (!accepted)
        return;

    QVERIFY(Sdk::track("after_bind", PropertiesNode()));
    QVERIFY(Sdk::flush());
    // value(0) gives an empty array when nothing arrived, so the size check fails instead of an
    // access out of range.
    const QJsonArray records = decodedBatches(*m_server).value(0);
    // The binding comes first and "after_bind" second, in the order of the calls.
    QCOMPARE(records.size(), 2);
    const QJsonObject bind = records[0].toObject();
    QCOMPARE(bind.value("type").toString(), QStringLiteral("track_id_bind"));
    QCOMPARE(bind.value("event").toString(), QStringLiteral("$BindID"));
    const QJsonObject identities = bind.value("identities").toObject();
    QCOMPARE(identities.value(key).toString(), value);
    QCOMPARE(identities.value("$identity_anonymous_id").toString(), QStringLiteral("anon"));
    // Later records carry the bound identity too.
    QCOMPARE(records[1]["identities"][key].toString(), value);
}

void TestSensorsClient::recordLayout()
{
    QVERIFY(Sdk::init("", m_server->url("/sa?project=default").toStdString(), "cid-42", false, 200));
    PropertiesNode common;
    common.setString("cid", "cid-42");
    common.setString("env", "CN");
    // The same name is set again on the event with another value. The record must carry the
    // event's value, while "cid" and "env" come through from the common properties.
    common.setString("shadowed", "common");
    Sdk::registerCommonProperties(common);

    PropertiesNode props;
    props.setString("shadowed", "event");
    props.setBool("flag", true);
    props.setInteger("count", 3);
    props.setDouble("ratio", 0.25);
    // Both names are refused, and the count of 1 after the valid event shows that neither of them
    // was staged.
    QVERIFY(!Sdk::track("bad name", props));
    QVERIFY(!Sdk::track("", props));
    // Taken just before the event. Together with the clock read further down it encloses the
    // record's time, so the test needs no fixed time and no tolerance.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(Sdk::track("A_setup_deploy_open", props));
    QCOMPARE(Sdk::stagedCount(), 1u);
    QVERIFY(Sdk::flush());
    QCOMPARE(Sdk::stagedCount(), 0u);

    QCOMPARE(m_server->count(), 1);
    const CollectorServer::Request request = m_server->requests().first();
    QCOMPARE(request.path, QStringLiteral("/sa"));
    QCOMPARE(request.query.value("project"), QStringLiteral("default"));
    QCOMPARE(request.headers.value("content-type"), QStringLiteral("application/x-www-form-urlencoded"));

    const QJsonArray records = decodedBatches(*m_server).first();
    QCOMPARE(records.size(), 1);
    const QJsonObject record = records.first().toObject();
    QCOMPARE(record.value("type").toString(), QStringLiteral("track"));
    QCOMPARE(record.value("event").toString(), QStringLiteral("A_setup_deploy_open"));
    QCOMPARE(record.value("distinct_id").toString(), QStringLiteral("cid-42"));
    QVERIFY(record.value("_track_id").isDouble());
    // JSON numbers are read as doubles, which hold milliseconds since 1970 exactly.
    QVERIFY(record.value("time").toDouble() >= before);
    QVERIFY(record.value("time").toDouble() <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(record.value("lib").toObject().value("$lib").toString(), QStringLiteral("cpp"));

    const QJsonObject properties = record.value("properties").toObject();
    QCOMPARE(properties.value("cid").toString(), QStringLiteral("cid-42"));
    QCOMPARE(properties.value("env").toString(), QStringLiteral("CN"));
    QCOMPARE(properties.value("shadowed").toString(), QStringLiteral("event"));
    QCOMPARE(properties.value("flag"), QJsonValue(true));
    QCOMPARE(properties.value("count"), QJsonValue(3));
    QCOMPARE(properties.value("ratio"), QJsonValue(0.25));
    QCOMPARE(properties.value("$is_login_id"), QJsonValue(false));
}

void TestSensorsClient::nothingBeforeInitOrAfterShutdown()
{
    // This relies on cleanup() having shut down the session of the test before.
    QVERIFY(!Sdk::track("early", PropertiesNode()));
    QVERIFY(!Sdk::flush());

    QVERIFY(Sdk::init("", m_server->url("/sa").toStdString(), "id", false, 200));
    QVERIFY(Sdk::track("staged", PropertiesNode()));
    // Shutting down drops the staged record and does not send it: the count is 0 below and the
    // collector has received nothing.
    Sdk::shutdown();
    QVERIFY(!Sdk::isInitialized());
    QVERIFY(!Sdk::track("late", PropertiesNode()));
    QVERIFY(!Sdk::flush());
    QCOMPARE(Sdk::stagedCount(), 0u);
    QCOMPARE(m_server->count(), 0);
}

void TestSensorsClient::flushSendsBatchesOfThirty()
{
    QVERIFY(Sdk::init("", m_server->url("/sa").toStdString(), "id", false, 200));
    // 65 events make two full batches of 30 and a rest of 5, each sent as a request of its own.
    stage(0, 65);
    QVERIFY(Sdk::flush());

    const QList<QJsonArray> batches = decodedBatches(*m_server);
    QCOMPARE(batches.size(), 3);
    QCOMPARE(sequenceNumbers(batches[0]), range(0, 30));
    QCOMPARE(sequenceNumbers(batches[1]), range(30, 60));
    QCOMPARE(sequenceNumbers(batches[2]), range(60, 65));
    QCOMPARE(Sdk::stagedCount(), 0u);

    // Nothing staged: a flush sends nothing.
    QVERIFY(Sdk::flush());
    QCOMPARE(m_server->count(), 3);
}

void TestSensorsClient::failedBatchStopsAndKeepsTheRest()
{
    QVERIFY(Sdk::init("", m_server->url("/sa").toStdString(), "id", false, 200));
    stage(0, 65);
    // The first batch of 30 is accepted and removed. The second gets the 500 and ends the flush,
    // so the third is not tried: two requests are seen and 65 - 30 = 35 records stay.
    m_server->failRequest(2, 500);
    QVERIFY(!Sdk::flush());
    QCOMPARE(m_server->count(), 2);
    QCOMPARE(Sdk::stagedCount(), 35u);

    // Clearing makes the next flush count from zero. It has to begin with the refused batch, so
    // nothing is lost and the 30 records already delivered are not sent twice.
    m_server->clear();
    QVERIFY(Sdk::flush());
    const QList<QJsonArray> batches = decodedBatches(*m_server);
    QCOMPARE(batches.size(), 2);
    QCOMPARE(sequenceNumbers(batches[0]), range(30, 60));
    QCOMPARE(sequenceNumbers(batches[1]), range(60, 65));
}

void TestSensorsClient::largeBatchDoesNotWaitForContinue()
{
    QVERIFY(Sdk::init("", m_server->url("/sa").toStdString(), "id", false, 200));
    // Random printable texts barely compress, so the batch passes 1 MiB,
    // the size from which libcurl asks for "100 Continue" by default.
    QRandomGenerator random(7);
    // Thirty events fill exactly one batch, so all the text ends up in a single request.
    for (int i = 0; i < 30; ++i) {
        PropertiesNode node;
        for (const char *key : {"a", "b", "c", "d", "e"}) {
            // Each text uses the full length that a property may have. bounded() excludes its
            // upper limit, so the characters run from 33 to 126.
            std::string text(PropertiesNode::kMaxTextBytes, ' ');
            for (char &c : text)
                c = static_cast<char>(random.bounded(33, 127));
            QVERIFY(node.setString(key, text));
        }
        QVERIFY(Sdk::track("noisy", node));
    }
    QVERIFY(Sdk::flush());
    QCOMPARE(m_server->count(), 1);
    const CollectorServer::Request request = m_server->requests().first();
    // Guards the test itself: a smaller body would pass the header check below without proving
    // anything.
    QVERIFY(request.body.size() > 1024 * 1024);
    // Servers that never answer "100 Continue" would hold every such batch
    // for a second on the calling thread.
    QVERIFY(!request.headers.contains("expect"));
}

void TestSensorsClient::fullStoreDropsOldest()
{
    QVERIFY(Sdk::init("", m_server->url("/sa").toStdString(), "id", false, 200));
    // One event more than the 200 given to init. Number 0 is dropped to make room, and 1 to 200
    // remain.
    stage(0, 201);
    QCOMPARE(Sdk::stagedCount(), 200u);
    QVERIFY(Sdk::flush());

    // The batches are joined, so this test depends only on which records are sent and in what
    // order, not on how they are split.
    QList<int> sent;
    for (const QJsonArray &batch : decodedBatches(*m_server))
        sent += sequenceNumbers(batch);
    QCOMPARE(sent, range(1, 201));
}

void TestSensorsClient::emptyUrlStagesWithoutSending()
{
    QVERIFY(Sdk::init("", "", "id", false, 200));
    stage(0, 3);
    // The flush reports failure and keeps all three records, so they are not lost for want of a
    // server.
    QVERIFY(!Sdk::flush());
    QCOMPARE(Sdk::stagedCount(), 3u);
    QCOMPARE(m_server->count(), 0);
}

void TestSensorsClient::unreachableServerIsBounded()
{
    // The first number limits connecting and the second the whole transfer, both in milliseconds.
    Sdk::setTimeouts(300, 600);
    QVERIFY(Sdk::init("", m_server->url("/sa").toStdString(), "id", false, 200));
    stage(0, 2);

    // The stalled collector accepts the connection but does not answer, so it is the total limit
    // that has to end the call.
    m_server->setStalled(true);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!Sdk::flush());
    // Generous bound: the point is that the call returns, not how fast.
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    // A request that timed out counts as not delivered, so both records stay for a later flush.
    QCOMPARE(Sdk::stagedCount(), 2u);
    m_server->setStalled(false);

    // A port nobody listens on (taken from a server that has stopped).
    Sdk::shutdown();
    QString closedUrl;
    {
        // The server is destroyed at the end of this block and its thread joined, so the port is
        // closed before the address is used.
        CollectorServer gone;
        closedUrl = gone.url("/sa");
    }
    // This init takes effect only because the SDK was shut down above. That also dropped the two
    // older records, which is why one is expected below.
    QVERIFY(Sdk::init("", closedUrl.toStdString(), "id", false, 200));
    stage(0, 1);
    QVERIFY(!Sdk::flush());
    QCOMPARE(Sdk::stagedCount(), 1u);
}

void TestSensorsClient::stagingFileSurvivesRestart()
{
    const QString path = TestSandbox::instance()->tmp() + QStringLiteral("/sensors-staging.jsonl");
    // The first session has a staging file but no address, so its records can only be written to
    // the file.
    QVERIFY(Sdk::init(path.toStdString(), "", "id", false, 200));
    stage(0, 3);
    Sdk::shutdown();

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Each record takes one line, and the lines are still there after the shutdown.
    QCOMPARE(file.readAll().count('\n'), 3);
    file.close();

    // The second session finds the three records in the file and counts them as staged before
    // anything new is tracked.
    QVERIFY(Sdk::init(path.toStdString(), m_server->url("/sa").toStdString(), "id", false, 200));
    QCOMPARE(Sdk::stagedCount(), 3u);
    QVERIFY(Sdk::flush());
    QCOMPARE(sequenceNumbers(decodedBatches(*m_server).value(0)), range(0, 3));
    // Opening succeeds only if the file still exists: a complete flush empties it and does not
    // delete it.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), 0);
}

ZORV_TEST_GUILESS_MAIN(TestSensorsClient)
#include "tst_sensors_client.moc"
