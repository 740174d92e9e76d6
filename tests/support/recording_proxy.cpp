#include "recording_proxy.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bounds a head that never ends. The check comes before each read, so the buffer can pass the
// limit by up to one 4096-byte chunk.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Loops because send may take only part of the data. An empty text succeeds without touching the
// socket, which lets callers pass on leftover bytes without checking for any.
bool sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the whole test process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

bool sendAll(int fd, const std::string &text)
{
    return sendAll(fd, text.data(), text.size());
}

// Reads up to the blank line after the headers; what came after it stays in
// buffer.
bool readHead(int fd, std::string &buffer, std::string &head)
{
    for (;;) {
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            // Keeps the last header's own line end, so parseHead finds "\r\n" after each line, and
            // drops just the blank line.
            head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            return true;
        }
        if (buffer.size() > kMaxHeadBytes)
            return false;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, std::size_t(got));
    }
}

// Skips a body of size bytes, part of which may already be in buffer.
bool skipBody(int fd, std::string &buffer, std::size_t size)
{
    const std::size_t held = std::min(size, buffer.size());
    buffer.erase(0, held);
    size -= held;
    char chunk[4096];
    while (size > 0) {
        // Asks for no more than the body still lacks, so bytes of the next request are not
        // swallowed.
        const ssize_t got = ::recv(fd, chunk, std::min(size, sizeof chunk), 0);
        if (got <= 0)
            return false;
        size -= std::size_t(got);
    }
    return true;
}

// Returns a connected socket that the caller must close, or -1. Port 0 is refused, which also
// covers a port text that atoi could not read.
int connectLoopback(int port)
{
    if (port <= 0 || port > 65535)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Passes bytes both ways until the server side has closed and everything it
// sent has reached the client.
void relay(int client, int server)
{
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    bool clientOpen = true;
    char chunk[64 * 1024];
    for (;;) {
        if (::poll(fds, 2, -1) < 0)
            return;
        // Any event counts, not just POLLIN: a hang-up or an error is reported too, and recv then
        // tells how the connection ended.
        if (fds[1].revents) {
            const ssize_t got = ::recv(server, chunk, sizeof chunk, 0);
            if (got <= 0 || !sendAll(client, chunk, std::size_t(got)))
                return;
        }
        if (clientOpen && fds[0].revents) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
                // A finished client ends just its own direction. The server is told by the
                // half-close below, while its answer may still be on the way.
                clientOpen = false;
                // poll skips negative descriptors. Left in place, the closed client would be
                // reported ready on every round and the loop would spin.
                fds[0].fd = -1;
                ::shutdown(server, SHUT_WR);
            } else if (!sendAll(server, chunk, std::size_t(got))) {
                return;
            }
        }
    }
}

std::string lower(std::string text)
{
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (char &c : text)
        c = char(::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct Head
{
    std::string method;
    std::string target;
    // A list rather than a map, so that forward can pass on repeated headers in the order they
    // came.
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case

    // Gives the first match, and an empty text both for a missing header and for an empty one. The
    // name must be passed in lower case.
    std::string header(const std::string &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key == name)
                return value;
        }
        return {};
    }
};

// Expects the text as readHead leaves it, every line ended by "\r\n". A request line with fewer
// than two spaces fails; a header line without a colon is skipped.
bool parseHead(const std::string &text, Head &head)
{
    std::size_t lineEnd = text.find("\r\n");
    const std::string requestLine = text.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos)
        return false;
    head.method = requestLine.substr(0, firstSpace);
    // For "CONNECT host:443 HTTP/1.1" the spaces are at 7 and 16, so the target is the 16 - 7 - 1
    // = 8 characters from 8 on: "host:443".
    head.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::size_t pos = lineEnd + 2;
    while (pos < text.size()) {
        lineEnd = text.find("\r\n", pos);
        const std::string line = text.substr(pos, lineEnd - pos);
        pos = lineEnd + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        // A value of nothing but spaces makes the search return npos, and erasing that many
        // characters leaves it empty as wanted.
        value.erase(0, value.find_first_not_of(' '));
        head.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    return true;
}


// Windows sign-in (NTLM), the server's side, written from the protocol's
// documentation and kept apart from the program's own client on purpose.
namespace ntlm {

// Reads a little-endian number. Positions outside the message read as 0, so callers can test
// fields of a short message without checking its length first.
quint32 le32(const QByteArray &m, int at)
{
    if (at < 0 || at + 4 > m.size())
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(m.constData() + at);
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const QByteArray &m, int at)
{
    if (at < 0 || at + 2 > m.size())
        return 0;
    const auto *p = reinterpret_cast<const uchar *>(m.constData() + at);
    return quint16(p[0] | p[1] << 8);
}

// Low byte first, whatever the machine's own order: 0x1234 is appended as 34 12.
void put16(QByteArray &m, quint16 v)
{
    m.append(char(v & 0xff)).append(char(v >> 8));
}

void put32(QByteArray &m, quint32 v)
{
    put16(m, quint16(v & 0xffff));
    put16(m, quint16(v >> 16));
}

// Writes UTF-16 little-endian without a terminator. Characters beyond 16 bits go out as their two
// surrogates, as QString holds them.
QByteArray utf16(const QString &text)
{
    QByteArray out;
    for (const QChar c : text)
        put16(out, c.unicode());
    return out;
}

QString fromUtf16(const QByteArray &bytes)
{
    QString out;
    // Stops before an odd last byte, which is dropped.
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        out += QChar(le16(bytes, i));
    return out;
}

// A security buffer's bytes, or nothing when it points outside the message.
QByteArray field(const QByteArray &m, int at)
{
    const int length = le16(m, at);
    // A security buffer is a 16-bit length, a 16-bit allocated size that is passed over here, and
    // a 32-bit offset from the start of the message.
    const quint32 offset = le32(m, at + 4);
    // The offset is checked first so that the subtraction cannot wrap. In a message of 100 bytes,
    // offset 90 with length 20 leaves 10 < 20 and yields nothing.
    if (offset > quint32(m.size()) || quint32(m.size()) - offset < quint32(length))
        return {};
    return m.mid(int(offset), length);
}

// Negotiation flags sent in the challenge. kUnicode is also read back from the client's answer,
// where it decides how the names are decoded.
constexpr quint32 kUnicode = 0x1, kRequestTarget = 0x4, kNtlm = 0x200, kAlwaysSign = 0x8000,
                  kTargetDomain = 0x10000, kExtendedSecurity = 0x80000, kTargetInfo = 0x800000;

// Builds the second of the three NTLM messages: the fixed header, then the target name, then the
// target information, with the header holding the offsets of both.
QByteArray challengeMessage(const QByteArray &serverChallenge)
{
    const QByteArray target = utf16(QStringLiteral("CORP"));
    QByteArray info;
    // Each entry is an id, a length in bytes and the UTF-16 text: 2 is the domain name, 1 the
    // computer name.
    for (const auto &[id, value] : {std::pair<quint16, QString>{2, QStringLiteral("CORP")},
                                    std::pair<quint16, QString>{1, QStringLiteral("PROXY")}}) {
        const QByteArray v = utf16(value);
        put16(info, id);
        put16(info, quint16(v.size()));
        info += v;
    }
    put32(info, 0); // end of the list
    // Signature 8, type 4, target buffer 8, flags 4, challenge 8, reserved 8 and information
    // buffer 8 make 48. "CORP" takes 8 bytes from there, so the information starts at 56. A field
    // added to the header must raise this number.
    constexpr int header = 48;
    // The length is given because the signature includes its zero byte, where a plain C string
    // would end.
    QByteArray m("NTLMSSP\0", 8);
    put32(m, 2);
    put16(m, quint16(target.size()));
    put16(m, quint16(target.size()));
    put32(m, header);
    put32(m, kUnicode | kRequestTarget | kNtlm | kAlwaysSign | kTargetDomain | kExtendedSecurity | kTargetInfo);
    m += serverChallenge;
    m += QByteArray(8, '\0');
    put16(m, quint16(info.size()));
    put16(m, quint16(info.size()));
    put32(m, quint32(header + target.size()));
    return m + target + info;
}

// Takes the key first, as the formulas in verify are written; Qt's function wants the data first.
QByteArray hmacMd5(const QByteArray &key, const QByteArray &data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Md5);
}

// What the client's third message claims. An empty proof means that no usable response came, and
// verify refuses it.
struct Answer
{
    QString domain;
    QString user;
    QByteArray proof; // NTProofStr, the first 16 bytes of the NTLMv2 response
    QByteArray blob;  // the rest of it
};

std::optional<Answer> parseAuthenticate(const QByteArray &m)
{
    // The flags read below end at byte 64, so a shorter message is rejected along with those of
    // another type.
    if (!m.startsWith(QByteArray("NTLMSSP\0", 8)) || le32(m, 8) != 3 || m.size() < 64)
        return std::nullopt;
    const bool unicode = le32(m, 60) & kUnicode;
    const auto text = [&](int at) {
        const QByteArray bytes = field(m, at);
        return unicode ? fromUtf16(bytes) : QString::fromLatin1(bytes);
    };
    Answer answer{text(28), text(36), {}, {}};
    const QByteArray nt = field(m, 20);
    // 24 bytes would be NTLMv1, which no account accepts here.
    if (nt.size() > 24) {
        // A response of 60 bytes splits into 16 of proof and 44 of blob.
        answer.proof = nt.left(16);
        answer.blob = nt.mid(16);
    }
    return answer;
}

// Repeats the client's NTLMv2 computation with each matching account's password and compares the
// results. A mismatch goes on to the next account, so one user name may be listed with several
// passwords.
bool verify(const Answer &answer, const QByteArray &serverChallenge, const QList<ProxyAccount> &accounts)
{
    if (answer.user.isEmpty() || answer.proof.isEmpty())
        return false;
    for (const ProxyAccount &account : accounts) {
        if (account.user.compare(answer.user, Qt::CaseInsensitive) != 0)
            continue;
        // An account without a domain matches whatever domain the client names.
        if (!account.domain.isEmpty() && account.domain.compare(answer.domain, Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray ntHash = QCryptographicHash::hash(utf16(account.password), QCryptographicHash::Md4);
        // The key uses the names as the client sent them, with just the user in upper case. Taking
        // the account's spelling of the domain would break the proof when the two differ in case.
        const QByteArray key = hmacMd5(ntHash, utf16(answer.user.toUpper() + answer.domain));
        // The blob goes in exactly as received, since the client's proof covers those bytes
        // together with the challenge.
        if (hmacMd5(key, serverChallenge + answer.blob) == answer.proof)
            return true;
    }
    return false;
}

} // namespace ntlm
} // namespace

// Shared through a shared_ptr by the proxy object, the acceptor and the connection threads, so it
// lives as long as any of them uses it.
struct RecordingProxy::State
{
    // Guards the settings, the records, the open sockets and the thread list. It is not recursive:
    // track, release, record and connectTo take it themselves and must not be called with it held.
    std::mutex mutex;
    QList<ProxiedRequest> requests;
    // The complete header value expected, "Basic " included; empty lets everyone through.
    std::string requiredAuthorization;
    QList<ProxyAccount> accounts;
    bool offerNegotiate = false;
    bool hangUpAfterChallenge = false;
    RecordingProxy::ErrorPage errorPage = RecordingProxy::ErrorPage::None;
    QString digestUser;
    QString digestPassword;
    std::set<std::string> digestNonces;
    QList<ProxySignIn> signIns;
    // Hosts that requests may name, in lower case. Others get a 502.
    std::set<std::string> loopbackNames{"127.0.0.1", "localhost"};
    // Sockets in use on both sides, kept so that stop can wake the threads blocked on them.
    std::set<int> openSockets;
    std::vector<std::thread> threads;
    std::thread acceptor;
    // Written by start before the acceptor runs and by stop after it was joined, so it needs no
    // lock. -1 means not listening.
    int listener = -1;
    std::atomic_bool stopping{false};

    int connectTo(const std::string &host, int port)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (loopbackNames.count(lower(host)) == 0)
                return -1;
        }
        return connectLoopback(port);
    }

    void track(int fd)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        openSockets.insert(fd);
    }

    void release(int fd)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Removed from the set before it is closed. The other way round, the number could be
            // reused for a new socket in between, and stop would shut down the wrong one.
            openSockets.erase(fd);
        }
        ::close(fd);
    }

    void record(const ProxySignIn &signIn)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        signIns.append(signIn);
    }

    // Whether a request with this Proxy-Authorization may pass; when not,
    // the challenge to send (headers of a 407).
    bool admit(const std::string &authorization, std::string &challenge, bool &signedIn,
               QByteArray &serverChallenge)
    {
        std::string basic;
        QList<ProxyAccount> known;
        bool negotiate = false;
        {
            // Copies the settings so that the hashing below runs without the lock.
            const std::lock_guard<std::mutex> lock(mutex);
            basic = requiredAuthorization;
            known = accounts;
            negotiate = offerNegotiate;
        }
        if (known.isEmpty()) {
            if (basic.empty() || authorization == basic)
                return true;
            // A request without credentials is the normal first step and is not recorded as a
            // failed sign-in.
            if (!authorization.empty())
                record({QStringLiteral("Basic"), {}, {}, false});
            challenge = "Proxy-Authenticate: Basic realm=\"zorv-test\"\r\n";
            return false;
        }
        // NTLM signs in the connection, not the single request, so the flag belongs to serve's
        // loop and lasts as long as the connection.
        if (signedIn)
            return true;
        const std::string offers = std::string(negotiate ? "Proxy-Authenticate: Negotiate\r\n" : "") +
                                   "Proxy-Authenticate: NTLM\r\n";
        const std::size_t space = authorization.find(' ');
        const QByteArray scheme = QByteArray::fromStdString(authorization.substr(0, space));
        const bool knownScheme = scheme.compare("NTLM", Qt::CaseInsensitive) == 0 ||
                                  (negotiate && scheme.compare("Negotiate", Qt::CaseInsensitive) == 0);
        // Without a space there is no token. Such a request, like one with no header at all, is
        // answered with the list of schemes, which starts the exchange.
        if (space == std::string::npos || !knownScheme) {
            challenge = offers;
            return false;
        }
        const QByteArray token =
            QByteArray::fromBase64(QByteArray::fromStdString(authorization.substr(space + 1)));
        // Type 1 opens the handshake. It is answered with a fresh random challenge that replaces
        // an earlier one on this connection.
        if (ntlm::le32(token, 8) == 1 && token.startsWith(QByteArray("NTLMSSP\0", 8))) {
            serverChallenge.resize(8);
            for (char &c : serverChallenge)
                c = char(QRandomGenerator::global()->bounded(256));
            challenge = "Proxy-Authenticate: " + scheme.toStdString() + " " +
                        ntlm::challengeMessage(serverChallenge).toBase64().toStdString() + "\r\n";
            return false;
        }
        const std::optional<ntlm::Answer> answer = ntlm::parseAuthenticate(token);
        if (!answer) {
            challenge = offers;
            return false;
        }
        // An answer to no challenge of this connection is checked against
        // none, and fails, as a domain controller would count it.
        signedIn = !serverChallenge.isEmpty() && ntlm::verify(*answer, serverChallenge, known);
        // A challenge serves for one answer, so sending the same answer again fails. Clearing it
        // also keeps serve from treating this refusal as a challenge to hang up after.
        serverChallenge.clear();
        record({QString::fromLatin1(scheme), answer->domain, answer->user, signedIn});
        challenge = offers;
        return signedIn;
    }

    static QHash<QByteArray, QByteArray> digestFields(const QByteArray &text)
    {
        QHash<QByteArray, QByteArray> out;
        for (QByteArray part : text.split(',')) {
            part = part.trimmed();
            // Splits at the first equals sign, so a value such as "ab==" stays whole.
            const int eq = part.indexOf('=');
            if (eq < 0)
                continue;
            QByteArray value = part.mid(eq + 1).trimmed();
            if (value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            out.insert(part.left(eq).trimmed().toLower(), value);
        }
        return out;
    }

    // Digest: one nonce per challenge, kept until used.
    bool admitDigest(const std::string &authorization, const std::string &method, std::string &challenge)
    {
        QString user, password;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            user = digestUser;
            password = digestPassword;
        }
        const QByteArray header = QByteArray::fromStdString(authorization);
        if (header.startsWith("Digest ")) {
            const QHash<QByteArray, QByteArray> f = digestFields(header.mid(7));
            bool knownNonce = false;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // The nonce is used up even if the rest of the answer is wrong. Nonces are shared
                // by all connections, so a client may answer on a new one.
                knownNonce = digestNonces.erase(f.value("nonce").toStdString()) == 1;
            }
            const auto md5 = [](const QByteArray &d) {
                return QCryptographicHash::hash(d, QCryptographicHash::Md5).toHex();
            };
            // Uses the names the client sent; that they are the expected ones is checked
            // separately below.
            const QByteArray ha1 = md5(f.value("username") + ':' + f.value("realm") + ':' + password.toUtf8());
            const QByteArray ha2 = md5(QByteArray::fromStdString(method) + ':' + f.value("uri"));
            // With qop, the request count and the client's nonce are part of the hash; without it,
            // the older and shorter form applies.
            const QByteArray expected =
                f.contains("qop") ? md5(ha1 + ':' + f.value("nonce") + ':' + f.value("nc") + ':' +
                                        f.value("cnonce") + ':' + f.value("qop") + ':' + ha2)
                                  : md5(ha1 + ':' + f.value("nonce") + ':' + ha2);
            const bool ok = knownNonce && f.value("realm") == "zorv-test" &&
                            f.value("username") == user.toUtf8() && f.value("response") == expected;
            // Every Digest answer is recorded, including one that fails just because its nonce is
            // unknown or already used.
            record({QStringLiteral("Digest"), {}, QString::fromUtf8(f.value("username")), ok});
            if (ok)
                return true;
        }
        const std::string nonce = QByteArray::number(QRandomGenerator::global()->generate64(), 16).toStdString();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            digestNonces.insert(nonce);
        }
        challenge = "Proxy-Authenticate: Digest realm=\"zorv-test\", nonce=\"" + nonce +
                    "\", qop=\"auth\", algorithm=MD5\r\n";
        return false;
    }

    // Owns the client socket until the release at the end. Refused requests stay in the loop on
    // the same connection, which the NTLM steps depend on; the first admitted one ends it.
    void serve(int client)
    {
        // Kept across rounds, because it may already hold the start of the next request or of the
        // tunnelled data.
        std::string buffer;
        std::string text;
        bool signedIn = false;
        QByteArray serverChallenge;
        while (!stopping && readHead(client, buffer, text)) {
            Head head;
            if (!parseHead(text, head))
                break;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // Recorded before the sign-in check, so refused requests are listed too, each with
                // the credentials it carried.
                requests.append({QString::fromStdString(head.method), QString::fromStdString(head.target),
                                 QByteArray::fromStdString(head.header("proxy-authorization"))});
            }
            const bool tunnel = head.method == "CONNECT";
            std::string challenge;
            bool digest = false;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // A Digest user takes precedence over both Basic and Windows sign-in.
                digest = !digestUser.isEmpty();
            }
            const bool admitted = digest ? admitDigest(head.header("proxy-authorization"), head.method, challenge)
                                         : admit(head.header("proxy-authorization"), challenge, signedIn,
                                                 serverChallenge);
            if (!admitted) {
                const std::string length = head.header("content-length");
                // The refused body must be read off first, or its bytes would be taken for the
                // next request head. CONNECT carries none.
                if (!tunnel && !length.empty() && !skipBody(client, buffer, std::stoul(length)))
                    break;
                bool hangUp = false;
                RecordingProxy::ErrorPage page = RecordingProxy::ErrorPage::None;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    // A pending server challenge exists just in the Windows sign-in, so Basic and
                    // Digest refusals do not hang up.
                    hangUp = hangUpAfterChallenge && !serverChallenge.isEmpty();
                    page = errorPage;
                }
                const std::string html = "<html><body><h1>407</h1>Sign in to go on.</body></html>\n";
                std::string body = "Content-Length: 0\r\n\r\n";
                if (page == RecordingProxy::ErrorPage::Sized) {
                    body = "Content-Type: text/html\r\nContent-Length: " + std::to_string(html.size()) + "\r\n\r\n" + html;
                } else if (page == RecordingProxy::ErrorPage::Chunked) {
                    // Split in two so that a client must join chunks. The page has 56 bytes: the
                    // first chunk is announced as "a;part=1" with a chunk extension, the second as
                    // "2e" for the other 46.
                    const std::string first = html.substr(0, 10), rest = html.substr(10);
                    const auto hex = [](std::size_t n) {
                        char text[32];
                        std::snprintf(text, sizeof text, "%zx", n);
                        return std::string(text);
                    };
                    body = "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(first.size()) +
                           ";part=1\r\n" + first + "\r\n" + hex(rest.size()) + "\r\n" + rest + "\r\n0\r\n\r\n";
                }
                if (!sendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge +
                                         (hangUp ? "Connection: close\r\n" : "") + body) ||
                    hangUp)
                    break;
                continue;
            }
            if (tunnel)
                openTunnel(client, head, buffer);
            else
                forward(client, head, buffer);
            // Relaying has used up the connection, so no further request is read from it.
            break;
        }
        release(client);
    }

    // early holds what the client sent right behind its CONNECT head; it goes to the server before
    // the relay reads anything new.
    void openTunnel(int client, const Head &head, const std::string &early)
    {
        // The last colon separates the port: "localhost:8443" gives "localhost" and 8443. A target
        // without a colon gets the 502.
        const std::size_t colon = head.target.rfind(':');
        const int server = colon == std::string::npos
                               ? -1
                               : connectTo(head.target.substr(0, colon), std::atoi(head.target.c_str() + colon + 1));
        if (server < 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // Tracked before relaying, so that stop can break off a tunnel that would otherwise wait
        // without limit.
        track(server);
        if (sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n") && sendAll(server, early))
            relay(client, server);
        release(server);
    }

    // Handles a request with a full address in its request line. Schemes other than http get a
    // 502, and a missing port means 80.
    void forward(int client, const Head &head, const std::string &early)
    {
        const QUrl url(QString::fromStdString(head.target));
        const int server = url.scheme() == QLatin1String("http")
                               ? connectTo(url.host().toStdString(), url.port(80))
                               : -1;
        if (server < 0) {
            sendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        track(server);
        std::string out = head.method + " " +
                           url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toStdString() +
                           " HTTP/1.1\r\n";
        for (const auto &[name, value] : head.headers) {
            // These concern the link between client and proxy. Dropping them keeps the proxy's
            // credentials from the server and leaves room for the Connection header added below.
            if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection" ||
                name == "keep-alive")
                continue;
            out += name + ": " + value + "\r\n";
        }
        // One request per connection keeps the relay simple: the server's
        // close ends the answer.
        out += "Connection: close\r\n\r\n";
        // early is the part of the body that arrived with the head; relay passes on the rest.
        if (sendAll(server, out) && sendAll(server, early))
            relay(client, server);
        release(server);
    }
};

RecordingProxy::RecordingProxy() : m_state(std::make_shared<State>()) {}

RecordingProxy::~RecordingProxy()
{
    stop();
}

// Binding to port 0 lets the system pick a free port, which getsockname then reads back. Once this
// returns true the port accepts connections, so a client can be started at once.
bool RecordingProxy::start()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) != 0) {
        ::close(fd);
        return false;
    }
    m_port = ntohs(addr.sin_port);
    m_state->listener = fd;
    // The threads hold this copy rather than the proxy object itself.
    std::shared_ptr<State> state = m_state;
    state->acceptor = std::thread([state] {
        for (;;) {
            const int client = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 || state->stopping) {
                if (client >= 0)
                    ::close(client);
                return;
            }
            // Tracked before its thread exists, so stop finds every accepted client once the
            // acceptor has been joined.
            state->track(client);
            const std::lock_guard<std::mutex> lock(state->mutex);
            // Finished threads stay in the list until stop joins them.
            state->threads.emplace_back([state, client] { state->serve(client); });
        }
    });
    return true;
}

// Does nothing when not listening, so an explicit call followed by the destructor is fine.
void RecordingProxy::stop()
{
    State &state = *m_state;
    if (state.listener < 0)
        return;
    // Set before the listener is shut down, so that the acceptor, once woken, sees it and returns.
    // After its join no client or thread can be added behind the steps below.
    state.stopping = true;
    ::shutdown(state.listener, SHUT_RDWR);
    if (state.acceptor.joinable())
        state.acceptor.join();
    ::close(state.listener);
    state.listener = -1;
    std::vector<std::thread> threads;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        // Shut down, not closed: this wakes a blocked recv or poll, while the thread that owns the
        // socket still closes it in release.
        for (const int fd : state.openSockets)
            ::shutdown(fd, SHUT_RDWR);
        // Moved out so that the joins run without the lock, which the ending threads need in
        // release; joining with it held would deadlock.
        threads.swap(state.threads);
    }
    for (std::thread &thread : threads)
        thread.join();
}

QString RecordingProxy::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString RecordingProxy::url(const QString &user, const QString &password) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    // Without a user the password is left out too. Both are percent-encoded, so "p@ss" appears as
    // "p%40ss" and cannot be mistaken for the host separator.
    if (!user.isEmpty()) {
        url.setUserName(user);
        url.setPassword(password);
    }
    return url.toString(QUrl::FullyEncoded);
}

// Prepares the whole header value for admit to compare: "a" and "b" give "Basic YTpi". Both empty
// turn the demand off. It has no effect while Windows accounts or a Digest user are set.
void RecordingProxy::requireCredentials(const QString &user, const QString &password)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->requiredAuthorization =
        user.isEmpty() && password.isEmpty()
            ? std::string()
            : "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64().toStdString();
}

void RecordingProxy::addLoopbackName(const QString &name)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    // Stored in lower case because connectTo lowers the requested host before looking it up.
    m_state->loopbackNames.insert(name.toLower().toStdString());
}

// Returns a copy taken under the lock, so the caller can go through it while new requests arrive.
QList<ProxiedRequest> RecordingProxy::requests() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests;
}

// Clears the sign-ins as well, so failedSignIns starts again from 0; the settings stay.
void RecordingProxy::clearRequests()
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->requests.clear();
    m_state->signIns.clear();
}

// Replaces the earlier accounts; an empty list turns Windows sign-in off. Connections already
// signed in stay so.
void RecordingProxy::requireWindowsSignIn(const QList<ProxyAccount> &accounts, bool offerNegotiate)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->accounts = accounts;
    m_state->offerNegotiate = offerNegotiate;
}

QList<ProxySignIn> RecordingProxy::signIns() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->signIns;
}

// Counts refused credentials of each scheme. Requests that brought none and the opening NTLM
// message are not recorded, so they do not count.
int RecordingProxy::failedSignIns() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return int(std::count_if(m_state->signIns.cbegin(), m_state->signIns.cend(),
                             [](const ProxySignIn &s) { return !s.accepted; }));
}

// An empty user turns Digest off and gives way to the other sign-ins again.
void RecordingProxy::requireDigest(const QString &user, const QString &password)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->digestUser = user;
    m_state->digestPassword = password;
}

// Makes the client finish the handshake on a new connection, where its answer meets no challenge
// and is refused.
void RecordingProxy::hangUpAfterChallenge(bool hangUp)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->hangUpAfterChallenge = hangUp;
}

// Read anew at each refusal, so a change applies to connections that are already open.
void RecordingProxy::sendErrorPages(ErrorPage page)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->errorPage = page;
}
