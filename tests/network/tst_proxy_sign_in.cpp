#include "proxy_sign_in.h"
#include "test_sandbox.h"

#include <QNetworkProxy>
#include <QtTest>

namespace {

QByteArray le16(quint16 v)
{
    return QByteArray(1, char(v & 0xff)) + char(v >> 8);
}

QByteArray le32(quint32 v)
{
    return le16(quint16(v & 0xffff)) + le16(quint16(v >> 16));
}

QByteArray utf16(const QString &s)
{
    QByteArray out;
    for (const QChar c : s)
        out += le16(c.unicode());
    return out;
}

// The CHALLENGE message of the NTLM documentation's worked example
// (server challenge 0123456789abcdef, domain "Domain", server "Server").
QByteArray exampleChallenge()
{
    const QByteArray target = utf16("Domain");
    const QByteArray info = le16(2) + le16(12) + utf16("Domain") + le16(1) + le16(12) + utf16("Server") + le32(0);
    QByteArray m("NTLMSSP\0", 8);
    m += le32(2);
    m += le16(quint16(target.size())) + le16(quint16(target.size())) + le32(56);
    m += le32(0xe28a8233);
    m += QByteArray::fromHex("0123456789abcdef");
    m += QByteArray(8, '\0');
    m += le16(quint16(info.size())) + le16(quint16(info.size())) + le32(quint32(56 + target.size()));
    m += QByteArray::fromHex("0601700f00000000"); // version
    return m + target + info;
}

// A security buffer of an AUTHENTICATE message.
QByteArray field(const QByteArray &m, int at)
{
    const auto u16 = [&](int i) { return int(uchar(m[i]) | uchar(m[i + 1]) << 8); };
    const int length = u16(at);
    const int offset = u16(at + 4) | u16(at + 6) << 16;
    return m.mid(offset, length);
}

QByteArray headerOf(const QByteArray &answer)
{
    return answer.left(answer.indexOf(' '));
}

} // namespace

// The program's own side of a proxy sign-in: NTLMv2 against the worked
// example of the protocol's documentation, and a conversation that never
// answers a refusal with the same credentials again.
class TestProxySignIn : public QObject
{
    Q_OBJECT

private slots:
    void ntlmv2MatchesTheDocumentedExample()
    {
        const ProxySignIn::Credentials user{QStringLiteral("Domain"), QStringLiteral("User"),
                                            QStringLiteral("Password")};
        const QByteArray message = ProxySignIn::ntlm::authenticateMessage(
            exampleChallenge(), user, QByteArray::fromHex("aaaaaaaaaaaaaaaa"), quint64(0));
        QVERIFY(message.startsWith(QByteArray("NTLMSSP\0\3\0\0\0", 12)));
        QCOMPARE(field(message, 12).toHex(), QByteArray("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"));
        const QByteArray nt = field(message, 20);
        QCOMPARE(nt.left(16).toHex(), QByteArray("68cd0ab851e51c96aabc927bebef6a1c"));
        QCOMPARE(field(message, 28), utf16("Domain"));
        QCOMPARE(field(message, 36), utf16("User"));
    }

    void credentialsOfTheSetting_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "alice" << "" << "alice";
        QTest::newRow("domain") << "CORP\\alice" << "CORP" << "alice";
        QTest::newRow("only the first backslash") << "CORP\\a\\b" << "CORP" << "a\\b";
        QTest::newRow("none") << "" << "" << "";
    }

    void credentialsOfTheSetting()
    {
        QFETCH(QString, user);
        QFETCH(QString, domain);
        QFETCH(QString, name);
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, "proxy.test", 3128, user, "pw");
        const ProxySignIn::Credentials credentials = ProxySignIn::credentialsOf(proxy);
        QCOMPARE(credentials.domain, domain);
        QCOMPARE(credentials.user, name);
        QCOMPARE(credentials.password, QStringLiteral("pw"));
    }

    // Each scheme gets one try with the credentials; the proxy's next 407
    // is the verdict, never the start of another try.
    void oneTryPerConversation_data()
    {
        QTest::addColumn<QStringList>("offers");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("answers"); // Proxy-Authorization values before it gives up
        QTest::newRow("Basic") << QStringList{"Basic realm=\"p\""} << "Basic" << 1;
        QTest::newRow("Digest") << QStringList{"Digest realm=\"p\", nonce=\"abc\", qop=\"auth\""} << "Digest" << 1;
        QTest::newRow("NTLM") << QStringList{"NTLM"} << "NTLM" << 2;
        QTest::newRow("Negotiate carries NTLM") << QStringList{"Negotiate"} << "Negotiate" << 2;
        QTest::newRow("NTLM before Basic") << QStringList{"Basic realm=\"p\"", "NTLM"} << "NTLM" << 2;
        QTest::newRow("NTLM before Negotiate") << QStringList{"Negotiate", "NTLM"} << "NTLM" << 2;
        QTest::newRow("nothing we speak") << QStringList{"Bearer realm=\"p\""} << "" << 0;
    }

    void oneTryPerConversation()
    {
        QFETCH(QStringList, offers);
        QFETCH(QString, chosen);
        QFETCH(int, answers);
        ProxySignIn::Conversation conversation({QStringLiteral("CORP"), QStringLiteral("alice"), QStringLiteral("pw")},
                                               QStringLiteral("proxy.test"));
        QList<QByteArray> challenges;
        for (const QString &offer : offers)
            challenges << offer.toLatin1();
        int given = 0;
        for (int round = 0; round < 10; ++round) {
            QByteArray answer = conversation.answer(challenges, "CONNECT", "host.test:443");
            if (answer.isEmpty())
                break;
            ++given;
            QCOMPARE(QString::fromLatin1(headerOf(answer)), chosen);
            // The proxy's reply: its challenge for a first NTLM message, the
            // same offers (a refusal) otherwise.
            const QByteArray token = QByteArray::fromBase64(answer.mid(answer.indexOf(' ') + 1));
            if (token.startsWith(QByteArray("NTLMSSP\0\1", 9)))
                challenges = {chosen.toLatin1() + ' ' + exampleChallenge().toBase64()};
            else
                challenges = [&] {
                    QList<QByteArray> out;
                    for (const QString &offer : offers)
                        out << offer.toLatin1();
                    return out;
                }();
        }
        QCOMPARE(given, answers);
        QCOMPARE(conversation.sentCredentials(), answers > 0);
    }

    // Without a user name there is nothing to sign in with on this system:
    // no anonymous sign-in, which proxies count as failed ones too.
    void noUserNoSignIn()
    {
        ProxySignIn::Conversation conversation({}, QStringLiteral("proxy.test"));
#ifdef Q_OS_WIN
        QSKIP("Windows signs in as the logged-on user");
#endif
        QVERIFY(conversation.answer({"NTLM", "Basic realm=\"p\""}, "CONNECT", "host.test:443").isEmpty());
        QVERIFY(!conversation.sentCredentials());
        QCOMPARE(conversation.scheme(), QStringLiteral("ntlm, basic"));
    }
};

ZORV_TEST_GUILESS_MAIN(TestProxySignIn)
#include "tst_proxy_sign_in.moc"
