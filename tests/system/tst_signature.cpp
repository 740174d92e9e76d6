/*
 * Signs small made-up installers with certificates of a test PKI and checks which of them
 * SystemUtils::verifyInstallerSignature() accepts. initTestCase() creates the PKI once, and init()
 * points the trust bundle back at its root before each test function and data row. A test makes a
 * file, signs it, may alter it, puts the expected thumbprint into the environment and asks for the
 * verdict. To pass, the content must be unaltered, the chain must lead to the trust bundle, the
 * certificate must allow code signing, and the signer's own thumbprint must equal the setting.
 */
#include "system_utils.h"
#include "test_pki.h"
#include "test_sandbox.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtTest>

class TestSignature final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void verify_data();
    void verify();
    void thumbprintMatchesOpenssl();
    void bagCertificateIsNotTrusted();
    void missingFile();

private:
    QString newInstaller(const QString &name);
    // The setting holds for the whole process and init() does not reset it, so a test has to call
    // this before it verifies.
    void setThumbprint(const QString &thumbprint) { qputenv("ZORV_SIGNER_THUMBPRINT", thumbprint.toUtf8()); }

    // Holds the PKI's files and the installers. It is declared before m_pki and is therefore
    // destroyed after it.
    QTemporaryDir m_dir;
    TestPki m_pki;
    QString m_makerThumbprint;
};

// Gives the new file's path, or an empty string if it cannot be opened. The destructor of f closes
// the file, so its content is complete before the caller signs it.
QString TestSignature::newInstaller(const QString &name)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QByteArray body("#!/bin/sh\necho installer\n");
    // 25 bytes of script and 4096 of filler make 4121, which puts offset 100, changed by the
    // tampering case, well inside the filler.
    body.append(QByteArray(4096, '\x5a'));
    f.write(body);
    return path;
}

void TestSignature::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_pki.create(m_dir.path()), qPrintable(m_pki.error()));
    m_makerThumbprint = m_pki.thumbprint(m_pki.maker.cert);
    QCOMPARE(m_makerThumbprint.size(), 40);
}

void TestSignature::init()
{
    // Undoes the rows that name another bundle or one that does not exist.
    qputenv("ZORV_TRUST_BUNDLE", QFile::encodeName(m_pki.root.cert));
}

// How a file is signed and what happens to it afterwards. Maker, TamperedByte, AppendedBytes and
// BadTrailerLength start from the same valid signature, and the last three are then spoiled.
// MakerNoChain leaves the intermediate out of the signature.
enum class Prepare { Unsigned, Maker, MakerNoChain, TamperedByte, AppendedBytes, BadTrailerLength, Other, TlsCert };

void TestSignature::verify_data()
{
    QTest::addColumn<int>("prepare");
    QTest::addColumn<QString>("expectedCert"); // whose thumbprint the setting holds
    QTest::addColumn<bool>("lowerCase");
    QTest::addColumn<QString>("trustBundle"); // empty: the test root
    QTest::addColumn<bool>("verified");

    const QString maker = QStringLiteral("maker");
    QTest::newRow("unsigned") << int(Prepare::Unsigned) << maker << false << QString() << false;
    QTest::newRow("maker signed") << int(Prepare::Maker) << maker << false << QString() << true;
    // The comparison is exact, letter case included: the same digits in lower case do not match.
    QTest::newRow("maker, lower-case setting") << int(Prepare::Maker) << maker << true << QString() << false;
    // The pin names the maker's own certificate: a pinned intermediate or root
    // would accept any publisher under it.
    QTest::newRow("maker via pinned intermediate") << int(Prepare::Maker) << QStringLiteral("intermediate") << false
                                                   << QString() << false;
    QTest::newRow("maker, pinned root") << int(Prepare::Maker) << QStringLiteral("root") << false << QString() << false;
    QTest::newRow("other publisher, pinned root") << int(Prepare::Other) << QStringLiteral("root") << false
                                                  << QString() << false;
    QTest::newRow("tampered byte") << int(Prepare::TamperedByte) << maker << false << QString() << false;
    QTest::newRow("bytes appended after signing") << int(Prepare::AppendedBytes) << maker << false << QString() << false;
    QTest::newRow("trailer length beyond the file") << int(Prepare::BadTrailerLength) << maker << false << QString()
                                                    << false;
    QTest::newRow("other publisher") << int(Prepare::Other) << maker << false << QString() << false;
    // The setting alone decides which publisher is accepted; no publisher is built in.
    QTest::newRow("other publisher, its own thumbprint") << int(Prepare::Other) << QStringLiteral("other") << false
                                                         << QString() << true;
    // The thumbprint fits, but the bundle holds the other publisher's certificate in place of the
    // root, so the maker's chain ends at nothing trusted.
    QTest::newRow("root not trusted") << int(Prepare::Maker) << maker << false << QStringLiteral("other") << false;
    QTest::newRow("trust bundle missing") << int(Prepare::Maker) << maker << false << QStringLiteral("missing")
                                          << false;
    // The bundle has the root, yet nothing supplies the link between it and the maker's
    // certificate.
    QTest::newRow("intermediate not carried") << int(Prepare::MakerNoChain) << maker << false << QString() << false;
    // Chain and thumbprint both fit here, which leaves the certificate's purpose as the reason for
    // the refusal.
    QTest::newRow("certificate not for code signing") << int(Prepare::TlsCert) << QStringLiteral("tls") << false
                                                      << QString() << false;
}

void TestSignature::verify()
{
    QFETCH(int, prepare);
    QFETCH(QString, expectedCert);
    QFETCH(bool, lowerCase);
    QFETCH(QString, trustBundle);
    QFETCH(bool, verified);

    // Row names differ, so each row works on a file of its own.
    const QString file = newInstaller(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    QVERIFY(!file.isEmpty());
    switch (Prepare(prepare)) {
    case Prepare::Unsigned:
        break;
    case Prepare::Maker:
    case Prepare::TamperedByte:
    case Prepare::AppendedBytes:
    case Prepare::BadTrailerLength:
        QVERIFY2(m_pki.sign(file, m_pki.maker, m_pki.intermediate.cert), qPrintable(m_pki.error()));
        break;
    case Prepare::MakerNoChain:
        QVERIFY2(m_pki.sign(file, m_pki.maker), qPrintable(m_pki.error()));
        break;
    case Prepare::Other:
        // No intermediate is passed along, and the row with this publisher's own thumbprint must
        // still pass, so its certificate has to chain to the test root directly.
        QVERIFY2(m_pki.sign(file, m_pki.otherPublisher), qPrintable(m_pki.error()));
        break;
    case Prepare::TlsCert:
        QVERIFY2(m_pki.sign(file, m_pki.tlsServer, m_pki.intermediate.cert), qPrintable(m_pki.error()));
        break;
    }

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The tampering flips one bit, turning the filler byte 0x5a into 0x5b. For the trailer, the
    // ten bytes before the file's last one become nines, so the length of the file stays the same
    // while the length it states does not fit.
    if (Prepare(prepare) == Prepare::TamperedByte)
        bytes[100] = bytes.at(100) ^ 0x01;
    else if (Prepare(prepare) == Prepare::AppendedBytes)
        bytes.append("appended");
    else if (Prepare(prepare) == Prepare::BadTrailerLength)
        bytes.replace(bytes.size() - 11, 10, "9999999999");
    // Reading left the position at the end, where a write would append a second copy. No case
    // shortens the content, so nothing old remains behind it.
    QVERIFY(f.seek(0));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
    f.close();

    const QHash<QString, QString> certs = {{QStringLiteral("maker"), m_pki.maker.cert},
                                           {QStringLiteral("intermediate"), m_pki.intermediate.cert},
                                           {QStringLiteral("root"), m_pki.root.cert},
                                           {QStringLiteral("other"), m_pki.otherPublisher.cert},
                                           {QStringLiteral("tls"), m_pki.tlsServer.cert}};
    QString thumbprint = m_pki.thumbprint(certs.value(expectedCert));
    // Catches a thumbprint that could not be computed, with which the rows expecting a refusal
    // would pass for the wrong reason.
    QCOMPARE(thumbprint.size(), 40);
    if (lowerCase)
        thumbprint = thumbprint.toLower();
    setThumbprint(thumbprint);
    // With an empty column the root set by init() stays in force.
    if (trustBundle == QLatin1String("missing"))
        qputenv("ZORV_TRUST_BUNDLE", QFile::encodeName(m_dir.filePath(QStringLiteral("no-such-bundle.pem"))));
    else if (!trustBundle.isEmpty())
        qputenv("ZORV_TRUST_BUNDLE", QFile::encodeName(certs.value(trustBundle)));

    QCOMPARE(SystemUtils::verifyInstallerSignature(file), verified);
}

// Another publisher with a trusted certificate of its own puts the maker's
// certificate (and its intermediate) into its signature. The certificates
// are really carried, yet the file must not pass as the maker's.
void TestSignature::bagCertificateIsNotTrusted()
{
    const QString file = newInstaller(QStringLiteral("impostor"));
    const QString bag = m_dir.filePath(QStringLiteral("bag.pem"));
    QFile out(bag);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // PEM certificates can simply be joined in one file, which sign() then takes in the place
    // where the other tests pass the intermediate.
    for (const QString &cert : {m_pki.maker.cert, m_pki.intermediate.cert}) {
        QFile in(cert);
        QVERIFY(in.open(QIODevice::ReadOnly));
        out.write(in.readAll());
    }
    out.close();
    QVERIFY2(m_pki.sign(file, m_pki.otherPublisher, bag), qPrintable(m_pki.error()));
    // Makes sure the maker's certificate is in the file; without it the refusals below would prove
    // nothing.
    QVERIFY(m_pki.carriedCertificates(file).contains(QLatin1String("CN = Zorv Maker")));

    setThumbprint(m_makerThumbprint);
    QVERIFY(!SystemUtils::verifyInstallerSignature(file));
    // Being carried does not help the intermediate either: the thumbprint is held against the
    // certificate that signed.
    setThumbprint(m_pki.thumbprint(m_pki.intermediate.cert));
    QVERIFY(!SystemUtils::verifyInstallerSignature(file));
    // The same signature is valid for its real publisher.
    setThumbprint(m_pki.thumbprint(m_pki.otherPublisher.cert));
    QVERIFY(SystemUtils::verifyInstallerSignature(file));
}

void TestSignature::thumbprintMatchesOpenssl()
{
    QByteArray der;
    QVERIFY(m_pki.run(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-in"), m_pki.maker.cert,
                                                  QStringLiteral("-outform"), QStringLiteral("DER")},
                      &der));
    // The digest is taken over the DER form, so openssl's conversion of the PEM file must lead to
    // the thumbprint that the PKI reported.
    QCOMPARE(SystemUtils::certificateThumbprint(der), m_makerThumbprint);
    // Hashing no data would still give a plausible value, so empty input has to give an empty
    // string instead.
    QCOMPARE(SystemUtils::certificateThumbprint(QByteArray()), QString());
}

void TestSignature::missingFile()
{
    // With a proper thumbprint and the test root in place, the file itself is the one thing
    // lacking.
    setThumbprint(m_makerThumbprint);
    QVERIFY(!SystemUtils::verifyInstallerSignature(m_dir.filePath(QStringLiteral("no-such-installer.exe"))));
    QVERIFY(!SystemUtils::verifyInstallerSignature(QString()));
}

ZORV_TEST_GUILESS_MAIN(TestSignature)
#include "tst_signature.moc"
