/*
 * Checks the Md5 class against published digests and against Qt's own MD5. The known digests prove
 * the algorithm on short inputs, and the comparison with QCryptographicHash covers padding, block
 * limits and data arriving in pieces. The last test pins the life of one object: results may be
 * read midway, more data may follow, and reset() starts over.
 */
#include "md5.h"

#include <QCryptographicHash>
#include <QtTest>

// The MD5 of the downloads and of the staged installers.
class TestMd5 final : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void sameAsQt_data();
    void sameAsQt();
    void resultDoesNotEndTheHash();
};

void TestMd5::knownDigests_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("digest");

    // The test suite of RFC 1321.
    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << QByteArray("a") << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << "c3fcd3d76192e4007dfb496cca67e13b";
    QTest::newRow("62 characters") << QByteArray(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
                                   << "d174ab98d277d9f5a5611c2c9f419d9f";
    QTest::newRow("80 digits")
        << QByteArray("12345678901234567890123456789012345678901234567890123456789012345678901234567890")
        << "57edf4a22be3c955ac49da2e2107b67a";
}

void TestMd5::knownDigests()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, digest);
    Md5 md5;
    md5.addData(input);
    QCOMPARE(md5.hexResult(), digest);
    // Read from the same object after hexResult(), so the first read must leave the state usable
    // for the second.
    QCOMPARE(md5.result().toHex(), digest.toLatin1());
}

void TestMd5::sameAsQt_data()
{
    QTest::addColumn<int>("size");
    // Pieces added one after another; 0 adds the whole input at once.
    QTest::addColumn<int>("piece");

    // Around the block (64) and the length field (56): padding that fits in
    // the last block and padding that needs one more.
    QTest::newRow("55 bytes") << 55 << 0;
    // Padding takes one marker byte and eight length bytes: 55 + 9 = 64 fills one block, 56 + 9 =
    // 65 spills into a second.
    QTest::newRow("56 bytes") << 56 << 0;
    QTest::newRow("63 bytes") << 63 << 0;
    QTest::newRow("64 bytes") << 64 << 0;
    QTest::newRow("65 bytes") << 65 << 0;
    QTest::newRow("119 bytes by 1") << 119 << 1;
    QTest::newRow("120 bytes by 7") << 120 << 7;
    // With pieces of 63 or 65 the position inside a block shifts by one per piece, so pieces start
    // at all 64 offsets.
    QTest::newRow("1000003 bytes by 63") << 1000003 << 63;
    QTest::newRow("1000003 bytes by 65") << 1000003 << 65;
    QTest::newRow("1 MiB + 1 by 1 MiB") << (1 << 20) + 1 << (1 << 20);
    QTest::newRow("3 MiB - 5 at once") << (3 << 20) - 5 << 0;
}

void TestMd5::sameAsQt()
{
    QFETCH(int, size);
    QFETCH(int, piece);
    QByteArray input(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps at 32 bits by definition.
    quint32 seed = 12345;
    for (char &c : input) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    Md5 md5;
    // Pieces of odd sizes leave later blocks at odd addresses, where they
    // are hashed in place.
    const char *data = input.constData();
    // A piece of 0 steps by the whole size and runs once. Otherwise qMin shortens the last piece:
    // 120 bytes by 7 gives 17 full pieces and one of 1 byte.
    for (int at = 0; at < size; at += piece ? piece : size)
        md5.addData(data + at, qMin(piece ? piece : size, size - at));
    QCOMPARE(md5.result(), QCryptographicHash::hash(input, QCryptographicHash::Md5));
}

void TestMd5::resultDoesNotEndTheHash()
{
    Md5 md5;
    md5.addData(QByteArray("message "));
    const QByteArray early = md5.result();
    // Asking twice without new data must give the same digest, so result() may not leave its
    // padding in the running state.
    QCOMPARE(md5.result(), early);
    md5.addData(QByteArray("digest"));
    QCOMPARE(md5.hexResult(), QStringLiteral("f96b697d7cb7938d525a2f31aaf161d0"));

    // Without a full reset the earlier 14 bytes would still count, and the digest of "abc" would
    // not come out.
    md5.reset();
    md5.addData(QByteArray("abc"));
    QCOMPARE(md5.hexResult(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

QTEST_GUILESS_MAIN(TestMd5)
#include "tst_md5.moc"
