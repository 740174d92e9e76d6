/*
 * Checks the text formats an event upload passes through: percent-encoding, base64, the gzip form
 * body, the rules a PropertiesNode applies to keys and values, and the JSON writer. The
 * table-driven checks take their rows from a companion function and compare one result per row.
 * The form and JSON checks run the output back through a decoder or Qt's own JSON parser, so an
 * encoding error shows up as changed data. The node checks look at both the setter's return value
 * and what the node holds afterwards, since a refused value must leave no trace.
 */
#include "collector_server.h"
#include "encoding.h"
#include "json_text.h"
#include "properties_node.h"
#include "test_sandbox.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <limits>

using sensors_analytics::PropertiesNode;

// Qt Test finds the private slots by name and runs each X_data() before X(), which is then called
// once per row. Rename the two together, or the rows are lost.
class TestSensorsFormat final : public QObject
{
    Q_OBJECT

private slots:
    void percentEncode_data();
    void percentEncode();
    void base64_data();
    void base64();
    void uploadFormRoundTrip();
    void keyRules_data();
    void keyRules();
    void textRules_data();
    void textRules();
    void numbersAndReplacement();
    void jsonEscaping();
};

void TestSensorsFormat::percentEncode_data()
{
    // Column names and types must match the QFETCH calls in percentEncode(), which look them up at
    // run time.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("unreserved stay") << QByteArray("AZaz09-._~") << QByteArray("AZaz09-._~");
    QTest::newRow("base64 specials") << QByteArray("a+b/c=") << QByteArray("a%2Bb%2Fc%3D");
    QTest::newRow("form specials") << QByteArray("a b&c%") << QByteArray("a%20b%26c%25");
    // The explicit length is needed because the first byte is NUL; built from the literal alone,
    // the array would end there and be empty.
    QTest::newRow("bytes upper-case hex") << QByteArray("\x00\x7f\xab\xff", 4) << QByteArray("%00%7F%AB%FF");
}

void TestSensorsFormat::percentEncode()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(sensors_analytics::percentEncode(input.toStdString())), expected);
}

void TestSensorsFormat::base64_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // One, two and three input bytes cover each padding case: 8 bits need two letters and "==", 16
    // bits need three letters and "=", 24 bits fill four letters exactly.
    QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
    QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
    QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
    QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
    QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
    QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
    // The bits of FB FF BF regroup into the six-bit values 62, 63, 62, 63, which are the two
    // non-alphanumeric letters of the alphabet.
    QTest::newRow("last two letters") << QByteArray("\xfb\xff\xbf", 3) << QByteArray("+/+/");
}

void TestSensorsFormat::base64()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(sensors_analytics::base64Encode(input.toStdString())), expected);
}

void TestSensorsFormat::uploadFormRoundTrip()
{
    QJsonArray original;
    // The text mixes multi-byte characters with ones that have a meaning in forms or base64, so a
    // missed escape changes the decoded array. Only %1 is replaced: for i = 3 the repeated unit
    // ends in "% 3".
    for (int i = 0; i < 40; ++i) {
        original.append(
            QJsonObject{{QStringLiteral("event"), QStringLiteral("e%1").arg(i)},
                        {QStringLiteral("text"), QStringLiteral("中文 + / = & % %1").arg(i).repeated(20)}});
    }
    const std::string json = QJsonDocument(original).toJson(QJsonDocument::Compact).toStdString();

    const std::optional<std::string> compressed = sensors_analytics::gzipCompress(json);
    // QVERIFY leaves the slot on failure, so the indexing below runs only with enough bytes
    // present.
    QVERIFY(compressed && compressed->size() > 2);
    // 1f 8b is the gzip signature; a zlib or raw deflate stream would not start with it.
    QCOMPARE(static_cast<unsigned char>((*compressed)[0]), 0x1f);
    QCOMPARE(static_cast<unsigned char>((*compressed)[1]), 0x8b);

    const std::optional<std::string> form = sensors_analytics::uploadFormBody(json);
    QVERIFY(form);
    QJsonArray decoded;
    QString error;
    QVERIFY2(decodeSensorsForm(QByteArray::fromStdString(*form), &decoded, &error), qPrintable(error));
    QCOMPARE(decoded, original);
}

void TestSensorsFormat::keyRules_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("valid");
    QTest::newRow("letter") << "a" << true;
    QTest::newRow("underscore start") << "_x" << true;
    QTest::newRow("dollar start") << "$lib" << true;
    QTest::newRow("mixed") << "Ab1_$" << true;
    // This row and the next pin the length limit from both sides: 100 is accepted, 101 is refused.
    QTest::newRow("100 characters") << QString(100, QLatin1Char('k')) << true;
    QTest::newRow("101 characters") << QString(101, QLatin1Char('k')) << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("digit start") << "1abc" << false;
    QTest::newRow("hyphen") << "a-b" << false;
    QTest::newRow("space") << "a b" << false;
    QTest::newRow("dot") << "a.b" << false;
    QTest::newRow("non-ASCII letter") << QStringLiteral("é") << false;
}

void TestSensorsFormat::keyRules()
{
    QFETCH(QString, key);
    QFETCH(bool, valid);
    PropertiesNode node;
    // An entry stored beforehand shows that a refused key leaves existing content alone.
    node.setString("before", "kept");
    // All four setters get the same key, so a valid one adds a single entry however often it is
    // written: the final size is 2 with "before", or 1 when the key is refused.
    QCOMPARE(node.setString(key.toStdString(), "v"), valid);
    QCOMPARE(node.setBool(key.toStdString(), true), valid);
    QCOMPARE(node.setInteger(key.toStdString(), 1), valid);
    QCOMPARE(node.setDouble(key.toStdString(), 1.5), valid);
    QCOMPARE(node.contains(key.toStdString()), valid);
    QCOMPARE(node.size(), valid ? 2u : 1u);
}

void TestSensorsFormat::textRules_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("Chinese") << QStringLiteral("中文").toUtf8() << true;
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x98\x80") << true;
    // The limit counts bytes, not characters, and 8192 itself is still allowed.
    QTest::newRow("8192 bytes") << QByteArray(8192, 'x') << true;
    QTest::newRow("8193 bytes") << QByteArray(8193, 'x') << false;
    // 8190 + 2 bytes is exactly 8192, so the length passes and the refusal must come from the
    // three-byte character that lacks its last byte.
    QTest::newRow("8192 bytes ending in a split character")
        << QByteArray(8190, 'x') + QByteArray("\xe4\xb8") << false;
    QTest::newRow("stray continuation") << QByteArray("a\x80") << false;
    QTest::newRow("invalid lead byte") << QByteArray("\xff") << false;
    // C0 AF would decode to U+002F, which has a one-byte form; UTF-8 forbids the longer spelling.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    // ED A0 80 would decode to U+D800, a UTF-16 surrogate that is not a character by itself.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    // F4 90 80 80 would decode to U+110000, one past the last code point.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
}

void TestSensorsFormat::textRules()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    PropertiesNode node;
    QCOMPARE(node.setString("key", text.toStdString()), valid);
    QCOMPARE(node.contains("key"), valid);
}

void TestSensorsFormat::numbersAndReplacement()
{
    PropertiesNode node;
    // JSON has no notation for NaN or infinity, so neither may enter the node.
    QVERIFY(!node.setDouble("nan", std::numeric_limits<double>::quiet_NaN()));
    QVERIFY(!node.setDouble("inf", std::numeric_limits<double>::infinity()));
    QCOMPARE(node.size(), 0u);

    QVERIFY(node.setString("k", "text"));
    // Writing an existing key replaces the value even when its type differs. std::get checks that
    // too, as it throws if the entry still holds the string.
    QVERIFY(node.setInteger("k", 7));
    QCOMPARE(node.size(), 1u);
    QCOMPARE(std::get<std::int64_t>(node.values().at("k")), std::int64_t(7));

    // A refused value leaves the earlier one in place.
    QVERIFY(!node.setString("k", "\xff"));
    QCOMPARE(std::get<std::int64_t>(node.values().at("k")), std::int64_t(7));
}

void TestSensorsFormat::jsonEscaping()
{
    // The space after \x07 matters: a hex escape takes in every hex digit that follows it.
    const std::string tricky = "quote \" backslash \\ newline \n tab \t bell \x07 nul-free 中文";
    sensors_analytics::ValueMap values = {{"text", tricky},
                                          {"yes", true},
                                          {"big", std::numeric_limits<std::int64_t>::max()},
                                          {"tenth", 0.1},
                                          {"negative", std::int64_t(-42)}};
    std::string out;
    sensors_analytics::appendJsonObject(out, values);

    QJsonParseError error;
    const QJsonObject parsed = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error).object();
    // A failed parse yields an empty object, so this comparison comes before the field checks to
    // report the real cause.
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(parsed.value("text").toString(), QString::fromStdString(tricky));
    // The false default makes a missing or non-boolean "yes" fail here.
    QCOMPARE(parsed.value("yes").toBool(false), true);
    QCOMPARE(parsed.value("tenth").toDouble(), 0.1);
    QCOMPARE(parsed.value("negative").toInt(), -42);
    // Doubles cannot hold this number exactly; the text must.
    QVERIFY(out.find("\"big\":9223372036854775807") != std::string::npos);
}

ZORV_TEST_GUILESS_MAIN(TestSensorsFormat)
#include "tst_sensors_format.moc"
