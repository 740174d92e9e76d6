/*
 * Works out the Proxy-Authorization values that answer a proxy's 407 replies. A Conversation gets
 * the Proxy-Authenticate values of each 407 and chooses a scheme on the first one. NTLM and
 * Negotiate then run through an Exchange object, which counts its rounds and turns each token of
 * the proxy into the next one to send; Digest and Basic are finished in one answer. An empty
 * result means there is nothing to send, and m_done makes that final for the conversation.
 * m_sentCredentials records whether proof of the user has gone out, which the relay needs to tell
 * a refused sign-in from a broken one.
 */
#include "proxy_sign_in.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QNetworkProxy>
#include <QRandomGenerator>

#include <optional>

#ifdef Q_OS_WIN
#include "sspi_client.h"
#endif

namespace ProxySignIn {

// Splits at the first backslash: "CORP\ann" gives domain "CORP" and user "ann". A name without
// one, such as "ann@corp", stays whole and leaves the domain empty, in which case the NTLM answer
// takes the domain the proxy names.
Credentials credentialsOf(const QNetworkProxy &proxy)
{
    Credentials credentials;
    credentials.user = proxy.user();
    credentials.password = proxy.password();
    const int backslash = credentials.user.indexOf(QLatin1Char('\\'));
    if (backslash >= 0) {
        credentials.domain = credentials.user.left(backslash);
        credentials.user.remove(0, backslash + 1);
    }
    return credentials;
}

namespace {

struct Challenge
{
    QByteArray scheme; // lower case
    QByteArray rest;   // what follows the scheme's name
};

// Each header value is taken as one challenge, since the commas inside it may belong to Digest's
// parameters. "NTLM abcd" gives "ntlm" and "abcd"; a bare "Negotiate" gives an empty rest.
QList<Challenge> parseChallenges(const QList<QByteArray> &values)
{
    QList<Challenge> out;
    for (const QByteArray &value : values) {
        const QByteArray trimmed = value.trimmed();
        const int space = trimmed.indexOf(' ');
        out.append({(space < 0 ? trimmed : trimmed.left(space)).toLower(),
                    space < 0 ? QByteArray() : trimmed.mid(space + 1).trimmed()});
    }
    return out;
}

// The scheme must be passed in lower case, as parseChallenges stores it. The pointer leads into
// the list, so it is good only while the list lives unchanged; the first match wins.
const Challenge *find(const QList<Challenge> &challenges, const char *scheme)
{
    for (const Challenge &c : challenges) {
        if (c.scheme == scheme)
            return &c;
    }
    return nullptr;
}

// key="value", key=token, ... of Digest.
QHash<QByteArray, QByteArray> parseParameters(const QByteArray &text)
{
    QHash<QByteArray, QByteArray> out;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ','))
            ++i;
        const int eq = text.indexOf('=', i);
        if (eq < 0)
            break;
        const QByteArray key = text.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        QByteArray value;
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (text[i] == '\\' && i + 1 < n)
                    ++i;
                value += text[i++];
            }
            // Steps over the closing quote. If the quote was missing, i is now past n, which ends
            // the outer loop.
            ++i;
        } else {
            const int end = text.indexOf(',', i);
            value = text.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end < 0 ? n : end;
        }
        // A key given twice keeps its last value.
        out.insert(key, value);
    }
    return out;
}

QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// Backslashes are doubled first; the other way round, the ones added in front of quotes would be
// doubled too. a"b becomes "a\"b".
QByteArray quoted(const QByteArray &value)
{
    QByteArray out = value;
    out.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + out + '"';
}

QByteArray randomBytes(int size)
{
    QByteArray out(size, '\0');
    for (char &c : out)
        c = char(QRandomGenerator::system()->bounded(256));
    return out;
}

} // namespace

namespace ntlm {

namespace {

constexpr quint32 kUnicode = 0x1, kOem = 0x2, kRequestTarget = 0x4, kNtlm = 0x200, kAlwaysSign = 0x8000,
                  kExtendedSecurity = 0x80000, kTargetInfo = 0x800000, k128 = 0x20000000, k56 = 0x80000000;
constexpr quint16 kAvEnd = 0, kAvTimestamp = 7;

// Little-endian: the bytes 34 12 give 0x1234. Reading outside the message gives 0 rather than
// failing, so callers for whom 0 is a valid value check the size themselves.
quint16 read16(const QByteArray &m, int at)
{
    if (at < 0 || at + 2 > m.size())
        return 0;
    return quint16(uchar(m[at]) | uchar(m[at + 1]) << 8);
}

quint32 read32(const QByteArray &m, int at)
{
    return quint32(read16(m, at)) | quint32(read16(m, at + 2)) << 16;
}

void write16(QByteArray &m, quint16 v)
{
    m.append(char(v & 0xff)).append(char(v >> 8));
}

void write32(QByteArray &m, quint32 v)
{
    write16(m, quint16(v & 0xffff));
    write16(m, quint16(v >> 16));
}

void write64(QByteArray &m, quint64 v)
{
    write32(m, quint32(v & 0xffffffffu));
    write32(m, quint32(v >> 32));
}

// UTF-16 with the low byte first whatever the machine's byte order: "A" becomes 41 00.
QByteArray unicode(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        write16(out, c.unicode());
    return out;
}

// Reads the field described by the 8 bytes at "at": a 16-bit length, 16 bits that are skipped, and
// a 32-bit offset from the start of the message. The size is compared by subtraction because
// offset + length could wrap around. In a message of 100 bytes, offset 90 with length 20 fails, as
// only 10 bytes are left; an empty field at offset 100 passes.
bool readBuffer(const QByteArray &m, int at, QByteArray &out)
{
    const quint16 length = read16(m, at);
    const quint32 offset = read32(m, at + 4);
    if (at + 8 > m.size() || offset > quint32(m.size()) || quint32(m.size()) - offset < length)
        return false;
    out = m.mid(int(offset), length);
    return true;
}

// Qt's function takes the data before the key; here the key comes first.
QByteArray hmacMd5(const QByteArray &key, const QByteArray &data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Md5);
}

// The explicit length keeps the final zero byte, which is part of the signature.
const QByteArray kSignature("NTLMSSP\0", 8);

} // namespace

QByteArray negotiateMessage()
{
    QByteArray m = kSignature;
    write32(m, 1);
    write32(m, kUnicode | kOem | kRequestTarget | kNtlm | kAlwaysSign | kExtendedSecurity | k128 | k56);
    // No domain or workstation is named before the proxy asks.
    for (int i = 0; i < 2; ++i) {
        // An empty field: length, maximum length, then the offset. 32 is the size of the whole
        // message (8 + 4 + 4 + 2 * 8), so the offset points at its end.
        write16(m, 0);
        write16(m, 0);
        write32(m, 32);
    }
    return m;
}

// Builds the last NTLM message from the proxy's challenge; empty when the challenge is malformed.
// The client challenge and time can be passed in to make the result repeatable, but a time stamp
// in the challenge still overrides the given time.
QByteArray authenticateMessage(const QByteArray &challengeMessage, const Credentials &credentials,
                               const QByteArray &clientChallengeGiven, std::optional<quint64> fileTimeGiven)
{
    const QByteArray &c = challengeMessage;
    // 32 bytes cover the flags at 20 and the 8-byte server challenge at 24. Checking the type
    // before the size does no harm, as read32 gives 0 past the end.
    if (!c.startsWith(kSignature) || read32(c, 8) != 2 || c.size() < 32)
        return {};
    const quint32 serverFlags = read32(c, 20);
    const QByteArray serverChallenge = c.mid(24, 8);
    QByteArray targetName, targetInfo;
    if (!readBuffer(c, 12, targetName))
        return {};
    // The descriptor of the target info takes bytes 40 to 47. A shorter challenge is treated as
    // having none, even with the flag set.
    if ((serverFlags & kTargetInfo) && c.size() >= 48 && !readBuffer(c, 40, targetInfo))
        return {};

    // The server's time when it gives one: the answer is then checked against it.
    quint64 fileTime = fileTimeGiven.value_or(0);
    bool serverTime = false;
    // A list of entries, each a 2-byte id, a 2-byte length and the value. A time stamp at 0 has
    // length 8, so the next entry starts at 12. The walk stops at the end marker or at an entry
    // that would run past the list.
    for (int at = 0; at + 4 <= targetInfo.size();) {
        const quint16 id = read16(targetInfo, at);
        const quint16 length = read16(targetInfo, at + 2);
        if (id == kAvEnd || at + 4 + length > targetInfo.size())
            break;
        if (id == kAvTimestamp && length == 8) {
            fileTime = quint64(read32(targetInfo, at + 4)) | quint64(read32(targetInfo, at + 8)) << 32;
            serverTime = true;
        }
        at += 4 + length;
    }
    // The constant is the milliseconds from 1601 to 1970, and 10000 turns milliseconds into 100 ns
    // steps: the start of 1970 gives 116444736000000000.
    if (!fileTimeGiven && !serverTime) {
        // 100 ns steps since 1601.
        fileTime = quint64(QDateTime::currentMSecsSinceEpoch() + 11644473600000LL) * 10000;
    }
    // A given challenge of any size other than 8 is replaced by random bytes.
    const QByteArray clientChallenge = clientChallengeGiven.size() == 8 ? clientChallengeGiven : randomBytes(8);

    // Decides only how names are written in the message. The hashes below use UTF-16 in either
    // case.
    const bool wide = serverFlags & kUnicode;
    const auto text = [wide](const QString &s) { return wide ? unicode(s) : s.toLatin1(); };
    // Without a domain in the setting, the proxy's own domain is the account's.
    const QString domain = !credentials.domain.isEmpty()
                               ? credentials.domain
                               : (wide ? QString::fromUtf16(reinterpret_cast<const char16_t *>(targetName.constData()),
                                                            targetName.size() / 2)
                                       : QString::fromLatin1(targetName));

    const QByteArray ntHash = QCryptographicHash::hash(unicode(credentials.password), QCryptographicHash::Md4);
    // Only the user name is put in upper case; the domain goes in as it is. It has to be the same
    // domain that is sent in the payload, or the proxy would derive another key.
    const QByteArray key = hmacMd5(ntHash, unicode(credentials.user.toUpper() + domain));
    // The blob is both hashed and sent, so that the proxy can repeat the calculation. It has 28
    // fixed bytes (4 + 4 + 8 + 8 + 4), the proxy's target info byte for byte, and 4 closing zeros.
    QByteArray blob;
    write32(blob, 0x00000101);
    write32(blob, 0);
    write64(blob, fileTime);
    blob += clientChallenge;
    write32(blob, 0);
    blob += targetInfo;
    write32(blob, 0);
    const QByteArray ntResponse = hmacMd5(key, serverChallenge + blob) + blob;
    // 24 bytes either way: zeros when the proxy gave its time, otherwise a 16-byte hash and the
    // 8-byte client challenge.
    const QByteArray lmResponse =
        serverTime ? QByteArray(24, '\0') : hmacMd5(key, serverChallenge + clientChallenge) + clientChallenge;

    const QList<QByteArray> payload{text(domain), text(credentials.user), QByteArray(), lmResponse, ntResponse,
                                    QByteArray()};
    constexpr int header = 64;
    QByteArray m = kSignature;
    write32(m, 3);
    // Header order: LM, NT, domain, user, workstation, session key.
    const int order[] = {3, 4, 0, 1, 2, 5};
    int offsets[6];
    int at = header;
    // Offsets follow the payload's order, not the header's. The header is 64 bytes (8 + 4 + 6 * 8
    // + 4), so with "CORP" and "ann" in UTF-16 the domain is at 64, the user at 72, the empty
    // workstation and the LM response at 78, and the NT response at 102.
    for (int i = 0; i < 6; ++i) {
        offsets[i] = at;
        at += payload[i].size();
    }
    for (const int i : order) {
        write16(m, quint16(payload[i].size()));
        write16(m, quint16(payload[i].size()));
        write32(m, quint32(offsets[i]));
    }
    // Agrees only to what the proxy offered and this code knows. When both character sets were
    // offered, OEM is dropped, since the names were written in UTF-16.
    write32(m, (serverFlags & (kUnicode | kOem | kNtlm | kAlwaysSign | kExtendedSecurity | kTargetInfo | k128 | k56) &
                ~(wide ? kOem : 0)));
    for (const QByteArray &part : payload)
        m += part;
    return m;
}

} // namespace ntlm

// The token sequence of a scheme that is bound to its connection. The first step gets an empty
// token, later ones what the proxy sent; the object keeps its state between 407s.
class Conversation::Exchange
{
public:
    virtual ~Exchange() = default;
    // The next token for the proxy's; nothing when the exchange cannot go on.
    virtual std::optional<QByteArray> step(const QByteArray &serverToken) = 0;
    // Asked before each later step: once true, another 407 is not answered.
    virtual bool finished() const = 0;
    // Whether the first token already proves who the user is (a Kerberos
    // ticket), so that a refusal of it is a refused sign-in.
    virtual bool firstTokenIsProof() const { return false; }
};

namespace {

// Two rounds: the opening message for an empty token, then the answer to the challenge. Any other
// combination gives nothing, and the round is counted even then.
class NtlmExchange final : public Conversation::Exchange
{
public:
    explicit NtlmExchange(const Credentials &credentials) : m_credentials(credentials) {}

    std::optional<QByteArray> step(const QByteArray &serverToken) override
    {
        ++m_round;
        if (m_round == 1 && serverToken.isEmpty())
            return ntlm::negotiateMessage();
        if (m_round == 2 && !serverToken.isEmpty()) {
            const QByteArray message = ntlm::authenticateMessage(serverToken, m_credentials);
            if (!message.isEmpty())
                return message;
        }
        return std::nullopt;
    }
    bool finished() const override { return m_round >= 2; }

private:
    Credentials m_credentials;
    int m_round = 0;
};

#ifdef Q_OS_WIN
// Signs in as the logged-on Windows user, so it takes no credentials. The target is named after
// the proxy's host, as in "HTTP/proxy".
class SspiExchange final : public Conversation::Exchange
{
public:
    SspiExchange(const QString &package, const QString &host)
        : m_client(package.toStdWString(), (QStringLiteral("HTTP/") + host).toStdWString()),
          m_negotiate(package == QLatin1String("Negotiate"))
    {
    }
    // Depends on the package, not on the scheme in the header: NTLM sent under the name Negotiate
    // opens with a token that proves nothing yet.
    bool firstTokenIsProof() const override { return m_negotiate; }

    std::optional<QByteArray> step(const QByteArray &serverToken) override
    {
        // Negotiate may take more rounds than NTLM; a bound keeps a proxy
        // from holding the conversation open for ever.
        if (++m_round > 4 || (m_round > 1 && serverToken.isEmpty()))
            return std::nullopt;
        const std::optional<std::string> token = m_client.step(serverToken.toStdString());
        if (!token || token->empty())
            return std::nullopt;
        return QByteArray::fromStdString(*token);
    }
    // Every token after the first carries the user's proof.
    bool finished() const override { return m_round >= 2; }

private:
    SspiClient m_client;
    bool m_negotiate;
    int m_round = 0;
};
#endif

} // namespace

Conversation::Conversation(const Credentials &credentials, const QString &host)
    : m_credentials(credentials), m_host(host)
{
}

Conversation::~Conversation() = default;

// Called once for each 407, with the method and target of the request being sent, which only
// Digest uses. The first call chooses the scheme; later calls can only carry on an exchange.
QByteArray Conversation::answer(const QList<QByteArray> &values, const QByteArray &method, const QByteArray &target)
{
    if (m_done)
        return {};
    const QList<Challenge> challenges = parseChallenges(values);

    // Half-way through a connection-based scheme: the proxy's token goes on.
    if (m_exchange) {
        const Challenge *c = find(challenges, m_scheme.toLower().toLatin1().constData());
        // A challenge that is gone or has no token means the proxy has turned down the last step.
        // The token stays empty, and the conversation ends below.
        const QByteArray token = c ? QByteArray::fromBase64(c->rest) : QByteArray();
        std::optional<QByteArray> next;
        if (!token.isEmpty() && !m_exchange->finished())
            next = m_exchange->step(token);
        if (!next) {
            m_done = true;
            return {};
        }
        m_sentCredentials = true;
        return m_scheme.toLatin1() + ' ' + next->toBase64();
    }

    const bool haveUser = !m_credentials.user.isEmpty();
    QStringList offered;
    for (const Challenge &c : challenges)
        offered << QString::fromLatin1(c.scheme);
    // Until a scheme is chosen, the name is the list of what was offered, such as "kerberos, foo",
    // so that a failure can still be reported with it.
    m_scheme = offered.join(QLatin1String(", "));

    // Installs the exchange and returns its first token with the scheme's name in front. The two
    // names may differ in kind: the scheme is what the header says, the exchange is what makes the
    // tokens.
    const auto start = [&](const QString &scheme, std::unique_ptr<Exchange> exchange) -> QByteArray {
        m_scheme = scheme;
        m_exchange = std::move(exchange);
        const std::optional<QByteArray> first = m_exchange->step({});
        if (!first) {
            m_done = true;
            return {};
        }
        m_sentCredentials = m_exchange->firstTokenIsProof();
        return scheme.toLatin1() + ' ' + first->toBase64();
    };

#ifdef Q_OS_WIN
    // The logged-on user, when the setting names no one (the system's
    // settings never do). Where the system's Negotiate has nothing to offer
    // (no first token: nothing has been sent yet), NTLM is next, inside
    // Negotiate when that is all the proxy takes.
    if (!haveUser) {
        const bool negotiate = find(challenges, "negotiate"), ntlm = find(challenges, "ntlm");
        if (negotiate) {
            const QByteArray first =
                start(QStringLiteral("Negotiate"), std::make_unique<SspiExchange>(QStringLiteral("Negotiate"), m_host));
            if (!first.isEmpty())
                return first;
            // Takes back what the failed start set, or the next 407 would go unanswered. The
            // exchange itself is replaced by the next start.
            m_done = false;
            m_sentCredentials = false;
        }
        if (ntlm)
            return start(QStringLiteral("NTLM"), std::make_unique<SspiExchange>(QStringLiteral("NTLM"), m_host));
        if (negotiate)
            return start(QStringLiteral("Negotiate"), std::make_unique<SspiExchange>(QStringLiteral("NTLM"), m_host));
    }
#endif
    // On Windows this is reached only when neither Negotiate nor NTLM was offered; the schemes
    // below all need a name.
    if (!haveUser) {
        m_done = true;
        return {};
    }
    // Strongest first among what we can do with a user name and password.
    if (find(challenges, "ntlm"))
        return start(QStringLiteral("NTLM"), std::make_unique<NtlmExchange>(m_credentials));
    if (find(challenges, "negotiate")) {
        // Without a Kerberos ticket, Negotiate carries NTLM.
        return start(QStringLiteral("Negotiate"), std::make_unique<NtlmExchange>(m_credentials));
    }
    // Digest and Basic have no field for the domain, so it goes back in front of the name:
    // "CORP\ann".
    const QString fullUser =
        m_credentials.domain.isEmpty() ? m_credentials.user : m_credentials.domain + QLatin1Char('\\') + m_credentials.user;
    if (const Challenge *c = find(challenges, "digest")) {
        const QHash<QByteArray, QByteArray> p = parseParameters(c->rest);
        const QByteArray algorithm = p.value("algorithm", "MD5");
        const bool sess = algorithm.compare("MD5-sess", Qt::CaseInsensitive) == 0;
        // Without a nonce, or with a hash other than MD5, the conversation ends here; Basic is not
        // tried in its place.
        if (p.value("nonce").isEmpty() || (!sess && algorithm.compare("MD5", Qt::CaseInsensitive) != 0)) {
            m_scheme = QStringLiteral("Digest");
            m_done = true;
            return {};
        }
        // Without "auth" among the offered values, the older response is used, which has no
        // counter or client nonce.
        const bool qopAuth = p.value("qop").isEmpty()
                                 ? false
                                 : p.value("qop").split(',').contains("auth") ||
                                       p.value("qop").trimmed() == "auth";
        const QByteArray realm = p.value("realm"), nonce = p.value("nonce");
        const QByteArray cnonce = randomBytes(8).toHex();
        QByteArray ha1 = md5Hex(fullUser.toUtf8() + ':' + realm + ':' + m_credentials.password.toUtf8());
        if (sess)
            ha1 = md5Hex(ha1 + ':' + nonce + ':' + cnonce);
        const QByteArray ha2 = md5Hex(method + ':' + target);
        // The count of uses of this nonce. It can stay at 1 because a conversation sends a single
        // Digest answer.
        const QByteArray nc = "00000001";
        const QByteArray response = qopAuth ? md5Hex(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2)
                                            : md5Hex(ha1 + ':' + nonce + ':' + ha2);
        QByteArray header = "Digest username=" + quoted(fullUser.toUtf8()) + ", realm=" + quoted(realm) +
                            ", nonce=" + quoted(nonce) + ", uri=" + quoted(target) + ", response=" + quoted(response) +
                            ", algorithm=" + algorithm;
        if (qopAuth)
            header += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
        if (p.contains("opaque"))
            header += ", opaque=" + quoted(p.value("opaque"));
        m_scheme = QStringLiteral("Digest");
        m_sentCredentials = true;
        // A second 407 then gets an empty answer, which the relay reports as a refused sign-in.
        m_done = true;
        return header;
    }
    // Last, because Base64 only encodes the password and does not hide it.
    if (find(challenges, "basic")) {
        m_scheme = QStringLiteral("Basic");
        m_sentCredentials = true;
        m_done = true;
        return "Basic " + (fullUser.toUtf8() + ':' + m_credentials.password.toUtf8()).toBase64();
    }
    // No scheme here can be used. m_scheme still holds the list of those offered.
    m_done = true;
    return {};
}

} // namespace ProxySignIn
