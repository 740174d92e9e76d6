#include "proxy_relay.h"

#include "network_proxy.h"
#include "proxy_sign_in.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <deque>
#include <memory>

namespace ProxyRelay {

namespace {

constexpr int kMaxHeadBytes = 32 * 1024;
constexpr int kMaxBodyBytes = 64 * 1024;
// A plain request is sent again for each step of a sign-in, so its body is
// held; the tool's own (lookups, analytics) are a few kilobytes.
constexpr int kMaxRequestBodyBytes = 1024 * 1024;
// A sign-in is a few exchanges; a proxy that takes longer is given up on.
constexpr int kHandshakeTimeoutMs = 30000;
// Bytes held for the slower side of a tunnel before reading pauses.
constexpr qint64 kRelayBufferBytes = 256 * 1024;
const QByteArray kKeyHeaderName = "Zorv-Relay-Key";

const QByteArray kKeyUser = "zorv-relay";
// The proxy refused: a realm of its own, so that Qt does not offer the
// relay's key again as if for it.
const QByteArray kRefusal = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"proxy\"\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n";
// Qt sends a proxy's own headers with a CONNECT only: a plain request
// proves that it comes from this process with the key as Basic credentials.
// The connection stays open for the request again with them, which Qt may
// send on it at once.
const QByteArray kAskForKey = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"zorv-relay\"\r\n"
                              "Content-Length: 0\r\n\r\n";
// Asked that often on one connection, a client is not the one with the key.
constexpr int kMaxKeyRequests = 2;

struct Head
{
    int status = 0;          // of a response
    QByteArray method;       // of a request
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray versionLine;  // the first line

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first == name)
                return h.second;
        }
        return {};
    }
    QList<QByteArray> all(const QByteArray &name) const
    {
        QList<QByteArray> out;
        for (const auto &h : headers) {
            if (h.first == name)
                out << h.second;
        }
        return out;
    }
};

// Takes one head off the front of buffer; false while it is incomplete.
bool takeHead(QByteArray &buffer, Head &head, bool response, bool &bad)
{
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        bad = buffer.size() > kMaxHeadBytes;
        return false;
    }
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.remove(0, end + 4);
    head = Head();
    head.versionLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = head.versionLine.split(' ');
    if (parts.size() < (response ? 2 : 3)) {
        bad = true;
        return false;
    }
    if (response) {
        bool ok = false;
        head.status = parts[1].toInt(&ok);
        bad = !ok || !parts[0].startsWith("HTTP/");
    } else {
        head.method = parts[0];
        head.target = parts[1];
    }
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            head.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    return !bad;
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    uchar diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= uchar(a[i] ^ b[i]);
    return diff == 0;
}

class Worker;

// One proxy of the settings and the loopback port that stands for it.
struct Upstream
{
    QNetworkProxy proxy;
    QTcpServer *server = nullptr;
    bool signingIn = false;
    std::deque<QPointer<QObject>> waiting; // requests waiting for their turn to sign in
};

// One request from a client (a CONNECT or a plain one), from its head to
// the end of its connection.
class Passage final : public QObject
{
public:
    Passage(Worker *worker, Upstream *upstream, QTcpSocket *client);
    void begin(); // its turn to talk to the proxy

private:
    enum class Stage { ClientHead, ClientBody, Waiting, ProxyHead, ProxyBody, Relaying, Ended };

    void readClient();
    void readProxy();
    void connectProxy();
    void sendRequest(const QByteArray &authorization);
    void admitRequest();
    void proxyAnswered();
    enum class Verdict { Accepted, Refused, None };
    void finishSignIn(Verdict verdict);
    void closed();
    void refuse(const QByteArray &reply);
    void pump(QTcpSocket *from, QTcpSocket *to);
    void end();

    Worker *m_worker;
    Upstream *m_upstream;
    QTcpSocket *m_client;
    QTcpSocket *m_proxy = nullptr;
    Stage m_stage = Stage::ClientHead;
    QByteArray m_clientBuffer;
    QByteArray m_proxyBuffer;
    Head m_request;
    bool m_plain = false;
    QByteArray m_requestBody;
    bool m_askingForKey = false;
    int m_keyRequests = 0;
    Head m_answer;
    qint64 m_bodyLeft = 0;
    // A 407's body in chunks: where the reading of it is.
    enum class Chunk { None, Size, Data, DataEnd, Trailer };
    Chunk m_chunk = Chunk::None;
    qint64 m_bodySkipped = 0;
    bool skipChunkedBody(bool &bad);
    QByteArray m_pendingAuthorization;
    bool m_reconnect = false;
    bool m_holdsTurn = false;
    std::unique_ptr<ProxySignIn::Conversation> m_conversation;
    QTimer m_timer;
};

class Worker final : public QObject
{
public:
    explicit Worker(const QByteArray &key) : m_key(key) {}

    const QByteArray &key() const { return m_key; }

    // Runs on the worker's thread.
    quint16 listen(const QNetworkProxy &proxy)
    {
        // Credentials are part of what a relay stands for: held in memory only.
        const QString id = NetworkProxy::address(proxy) + QLatin1Char('\n') + proxy.user() + QLatin1Char('\n') +
                           proxy.password();
        if (Upstream *known = m_upstreams.value(id).get())
            return known->server->serverPort();
        auto upstream = std::make_shared<Upstream>();
        upstream->proxy = proxy;
        upstream->server = new QTcpServer(this);
        if (!upstream->server->listen(QHostAddress::LocalHost, 0))
            return 0;
        Upstream *raw = upstream.get();
        connect(upstream->server, &QTcpServer::newConnection, this, [this, raw] {
            while (QTcpSocket *client = raw->server->nextPendingConnection())
                new Passage(this, raw, client);
        });
        m_upstreams.insert(id, upstream);
        return upstream->server->serverPort();
    }

    // One sign-in at a time per proxy: a refusal then closes it before the
    // next one is tried.
    void requestTurn(Upstream *upstream, Passage *tunnel)
    {
        if (upstream->signingIn) {
            upstream->waiting.push_back(tunnel);
            return;
        }
        upstream->signingIn = true;
        tunnel->begin();
    }

    void releaseTurn(Upstream *upstream)
    {
        while (!upstream->waiting.empty()) {
            QPointer<QObject> next = upstream->waiting.front();
            upstream->waiting.pop_front();
            if (next) {
                static_cast<Passage *>(next.data())->begin();
                return;
            }
        }
        upstream->signingIn = false;
    }

private:
    QByteArray m_key;
    QHash<QString, std::shared_ptr<Upstream>> m_upstreams;
};

Passage::Passage(Worker *worker, Upstream *upstream, QTcpSocket *client)
    : QObject(worker), m_worker(worker), m_upstream(upstream), m_client(client)
{
    client->setParent(this);
    client->setReadBufferSize(kRelayBufferBytes);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        NetworkProxy::noteTunnelFailure(m_upstream->proxy, QAbstractSocket::SocketTimeoutError);
        refuse("HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    m_timer.start(kHandshakeTimeoutMs);
    connect(client, &QTcpSocket::readyRead, this, &Passage::readClient);
    connect(client, &QTcpSocket::disconnected, this, [this] {
        if (m_stage != Stage::Relaying) {
            end();
            return;
        }
        m_proxy->write(m_client->readAll());
        m_proxy->disconnectFromHost();
        closed();
    });
    connect(client, &QTcpSocket::bytesWritten, this, [this] {
        if (m_stage == Stage::Relaying && m_proxy)
            pump(m_proxy, m_client);
    });
    readClient();
}

void Passage::readClient()
{
    if (m_stage == Stage::Relaying) {
        pump(m_client, m_proxy);
        return;
    }
    if (m_stage != Stage::ClientHead && m_stage != Stage::ClientBody)
        return;
    m_clientBuffer += m_client->readAll();
    for (;;) {
        if (m_stage == Stage::ClientHead) {
            bool bad = false;
            if (!takeHead(m_clientBuffer, m_request, false, bad)) {
                if (bad)
                    refuse("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            m_plain = m_request.method != "CONNECT";
            // Only this process knows the key; anyone else on the machine is
            // turned away before anything reaches the proxy.
            const QByteArray basic = "Basic " + (kKeyUser + ':' + m_worker->key()).toBase64();
            const QByteArray given = m_request.header("proxy-authorization");
            const bool keyed = sameBytes(m_request.header(kKeyHeaderName.toLower()), m_worker->key()) ||
                               sameBytes(given, basic);
            m_askingForKey = !keyed && m_plain && given.isEmpty() && m_keyRequests < kMaxKeyRequests;
            if (!keyed && !m_askingForKey) {
                refuse("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            if (m_plain) {
                bool ok = true;
                const QByteArray length = m_request.header("content-length");
                const qint64 size = length.isEmpty() ? 0 : length.toLongLong(&ok);
                if (!ok || size < 0 || size > kMaxRequestBodyBytes ||
                    !m_request.header("transfer-encoding").isEmpty()) {
                    refuse("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    return;
                }
                m_bodyLeft = size;
                m_requestBody.clear();
                m_stage = Stage::ClientBody;
            }
        }
        if (m_stage == Stage::ClientBody) {
            const qint64 taken = qMin<qint64>(m_bodyLeft, m_clientBuffer.size());
            m_requestBody += m_clientBuffer.left(int(taken));
            m_clientBuffer.remove(0, int(taken));
            m_bodyLeft -= taken;
            if (m_bodyLeft > 0)
                return;
        }
        if (!m_askingForKey)
            break;
        // The request read to its end; the next one on this connection
        // should carry the key.
        ++m_keyRequests;
        m_askingForKey = false;
        m_stage = Stage::ClientHead;
        m_client->write(kAskForKey);
    }
    admitRequest();
}

void Passage::admitRequest()
{
    if (NetworkProxy::isSignInRefused(m_upstream->proxy)) {
        refuse(kRefusal);
        return;
    }
    m_stage = Stage::Waiting;
    m_worker->requestTurn(m_upstream, this);
}

void Passage::begin()
{
    m_holdsTurn = true;
    if (NetworkProxy::isSignInRefused(m_upstream->proxy)) {
        refuse(kRefusal);
        return;
    }
    m_conversation = std::make_unique<ProxySignIn::Conversation>(ProxySignIn::credentialsOf(m_upstream->proxy),
                                                                 m_upstream->proxy.hostName());
    connectProxy();
}

void Passage::connectProxy()
{
    if (m_proxy) {
        m_proxy->disconnect(this);
        m_proxy->deleteLater();
    }
    m_proxy = new QTcpSocket(this);
    m_proxy->setReadBufferSize(kRelayBufferBytes);
    m_proxyBuffer.clear();
    connect(m_proxy, &QTcpSocket::connected, this, [this] { sendRequest(m_pendingAuthorization); });
    connect(m_proxy, &QTcpSocket::readyRead, this, &Passage::readProxy);
    connect(m_proxy, &QTcpSocket::bytesWritten, this, [this] {
        if (m_stage == Stage::Relaying)
            pump(m_client, m_proxy);
    });
    QTcpSocket *socket = m_proxy;
    connect(m_proxy, &QTcpSocket::disconnected, this, [this, socket] {
        if (socket != m_proxy)
            return;
        if (m_stage == Stage::Relaying) {
            m_client->write(m_proxy->readAll());
            m_client->disconnectFromHost();
            closed();
            return;
        }
        if (m_reconnect || m_stage == Stage::Ended)
            return;
        // Gone mid-handshake (refuse() says what that makes of a sign-in).
        NetworkProxy::noteTunnelFailure(m_upstream->proxy, QAbstractSocket::RemoteHostClosedError);
        refuse("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    connect(m_proxy, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        if (socket != m_proxy || m_stage == Stage::Relaying || m_stage == Stage::Ended || m_reconnect)
            return;
        NetworkProxy::noteTunnelFailure(m_upstream->proxy, error);
        refuse("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    m_reconnect = false;
    m_stage = Stage::ProxyHead;
    m_proxy->connectToHost(m_upstream->proxy.hostName(), m_upstream->proxy.port());
}

void Passage::sendRequest(const QByteArray &authorization)
{
    QByteArray out;
    if (m_plain) {
        // The client's request as it came, for each step of the sign-in;
        // the connection to the proxy stays open through it.
        out = m_request.method + ' ' + m_request.target + " HTTP/1.1\r\n";
        for (const auto &h : qAsConst(m_request.headers)) {
            if (h.first == "proxy-authorization" || h.first == "proxy-connection" || h.first == "connection" ||
                h.first == "keep-alive" || h.first == kKeyHeaderName.toLower())
                continue;
            out += h.first + ": " + h.second + "\r\n";
        }
    } else {
        out = "CONNECT " + m_request.target + " HTTP/1.1\r\nHost: " + m_request.target + "\r\n";
        const QByteArray agent = m_request.header("user-agent");
        if (!agent.isEmpty())
            out += "User-Agent: " + agent + "\r\n";
    }
    out += "Proxy-Connection: keep-alive\r\n";
    if (!authorization.isEmpty())
        out += "Proxy-Authorization: " + authorization + "\r\n";
    m_stage = Stage::ProxyHead;
    m_proxy->write(out + "\r\n");
    if (m_plain)
        m_proxy->write(m_requestBody);
}

void Passage::readProxy()
{
    if (m_stage == Stage::Relaying) {
        pump(m_proxy, m_client);
        return;
    }
    m_proxyBuffer += m_proxy->readAll();
    if (m_stage == Stage::ProxyHead) {
        bool bad = false;
        if (!takeHead(m_proxyBuffer, m_answer, true, bad)) {
            if (bad)
                refuse("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // The answer to a plain request, whatever it is, unless the proxy
        // asks for a sign-in.
        if (m_answer.status == 200 || (m_plain && m_answer.status != 407)) {
            proxyAnswered();
            return;
        }
        // The body of a 407 (an error page) is read past: NTLM goes on on
        // the same connection.
        bool ok = true;
        const QByteArray length = m_answer.header("content-length");
        m_bodyLeft = length.isEmpty() ? 0 : length.toLongLong(&ok);
        m_bodySkipped = 0;
        m_chunk = m_answer.header("transfer-encoding").toLower().contains("chunked") ? Chunk::Size : Chunk::None;
        if (m_chunk != Chunk::None)
            m_bodyLeft = 0;
        else if (!ok || m_bodyLeft < 0 || m_bodyLeft > kMaxBodyBytes) {
            // A body we will not wait for: the connection cannot be reused.
            m_bodyLeft = 0;
            m_answer.headers.append(qMakePair(QByteArray("connection"), QByteArray("close")));
        }
        m_stage = Stage::ProxyBody;
    }
    if (m_stage == Stage::ProxyBody) {
        if (m_chunk != Chunk::None) {
            bool bad = false;
            if (!skipChunkedBody(bad)) {
                if (bad)
                    refuse("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            proxyAnswered();
            return;
        }
        const qint64 taken = qMin<qint64>(m_bodyLeft, m_proxyBuffer.size());
        m_proxyBuffer.remove(0, int(taken));
        m_bodyLeft -= taken;
        if (m_bodyLeft == 0)
            proxyAnswered();
    }
}

// True once the whole chunked body is read past; bad when it is no chunked
// body or larger than a 407's page should be.
bool Passage::skipChunkedBody(bool &bad)
{
    for (;;) {
        if (m_chunk == Chunk::Data) {
            const qint64 taken = qMin<qint64>(m_bodyLeft, m_proxyBuffer.size());
            m_proxyBuffer.remove(0, int(taken));
            m_bodyLeft -= taken;
            if (m_bodyLeft > 0)
                return false;
            m_chunk = Chunk::DataEnd;
        }
        const int end = m_proxyBuffer.indexOf("\r\n");
        if (end < 0) {
            bad = m_proxyBuffer.size() > 1024;
            return false;
        }
        const QByteArray line = m_proxyBuffer.left(end);
        m_proxyBuffer.remove(0, end + 2);
        switch (m_chunk) {
        case Chunk::DataEnd:
            if (!line.isEmpty()) {
                bad = true;
                return false;
            }
            m_chunk = Chunk::Size;
            break;
        case Chunk::Size: {
            bool ok = false;
            const int extension = line.indexOf(';');
            const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
            m_bodySkipped += size;
            if (!ok || size < 0 || m_bodySkipped > kMaxBodyBytes) {
                bad = true;
                return false;
            }
            m_bodyLeft = size;
            m_chunk = size == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        }
        case Chunk::Trailer:
            if (line.isEmpty()) {
                m_chunk = Chunk::None;
                return true;
            }
            break;
        default:
            bad = true;
            return false;
        }
    }
}

void Passage::proxyAnswered()
{
    if (m_plain && m_answer.status != 407) {
        finishSignIn(Verdict::Accepted);
        NetworkProxy::noteTunnelOpened(m_upstream->proxy);
        m_timer.stop();
        m_stage = Stage::Relaying;
        // One answer per connection to the relay: the client is told so and
        // opens a new one for its next request.
        QByteArray head = m_answer.versionLine + "\r\n";
        for (const auto &h : qAsConst(m_answer.headers)) {
            if (h.first != "connection" && h.first != "proxy-connection" && h.first != "keep-alive")
                head += h.first + ": " + h.second + "\r\n";
        }
        m_client->write(head + "Connection: close\r\n\r\n");
        if (!m_proxyBuffer.isEmpty())
            m_client->write(m_proxyBuffer);
        m_proxyBuffer.clear();
        pump(m_proxy, m_client);
        return;
    }
    if (m_answer.status == 200) {
        finishSignIn(Verdict::Accepted);
        NetworkProxy::noteTunnelOpened(m_upstream->proxy);
        m_timer.stop();
        m_stage = Stage::Relaying;
        m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
        if (!m_proxyBuffer.isEmpty())
            m_client->write(m_proxyBuffer);
        m_proxyBuffer.clear();
        if (!m_clientBuffer.isEmpty())
            m_proxy->write(m_clientBuffer);
        m_clientBuffer.clear();
        pump(m_client, m_proxy);
        pump(m_proxy, m_client);
        return;
    }
    if (m_answer.status != 407) {
        // Not about signing in (403 for a port it does not tunnel to, 502, ...):
        // the client gets the proxy's word.
        finishSignIn(Verdict::Accepted);
        refuse(m_answer.versionLine + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    const QByteArray connection = (m_answer.header("proxy-connection") + m_answer.header("connection")).toLower();
    const bool closes = connection.contains("close") ||
                        (m_answer.versionLine.startsWith("HTTP/1.0") && !connection.contains("keep-alive"));
    if (closes && m_conversation->boundToConnection() && !m_conversation->sentCredentials()) {
        // The proxy hung up half-way through NTLM or Negotiate: the rest of
        // the handshake would mean nothing on a new connection, so it is not
        // sent (no credentials have gone out yet).
        finishSignIn(Verdict::None);
        refuse("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // Digest's "uri" is the request's target: the absolute address of a
    // plain request, host:port of a CONNECT.
    const QByteArray authorization = m_conversation->answer(
        m_answer.all("proxy-authenticate"), m_plain ? m_request.method : QByteArray("CONNECT"), m_request.target);
    if (authorization.isEmpty()) {
        finishSignIn(Verdict::Refused);
        refuse(kRefusal);
        return;
    }
    if (closes) {
        m_pendingAuthorization = authorization;
        m_reconnect = true;
        connectProxy();
        return;
    }
    sendRequest(authorization);
    if (!m_proxyBuffer.isEmpty())
        readProxy();
}

// Gives the next tunnel its turn, after telling NetworkProxy what the proxy
// made of this one's sign-in.
void Passage::finishSignIn(Verdict verdict)
{
    if (!m_holdsTurn)
        return;
    m_holdsTurn = false;
    const bool sent = m_conversation && m_conversation->sentCredentials();
    // A proxy that asks for a sign-in we cannot give refuses as surely as
    // one that turns ours down.
    if (verdict == Verdict::Refused || (verdict == Verdict::Accepted && sent))
        NetworkProxy::noteSignIn(m_upstream->proxy, m_conversation->scheme(), verdict == Verdict::Accepted, sent);
    m_worker->releaseTurn(m_upstream);
}

void Passage::refuse(const QByteArray &reply)
{
    if (m_stage == Stage::Ended)
        return;
    // Credentials sent and no verdict (the proxy hung up or went silent):
    // taken as a refusal, so that a proxy that drops a refused connection
    // instead of saying 407 is not asked again.
    finishSignIn(m_conversation && m_conversation->sentCredentials() ? Verdict::Refused : Verdict::None);
    m_stage = Stage::Ended;
    m_timer.stop();
    if (m_proxy)
        m_proxy->abort();
    m_client->write(reply);
    m_client->disconnectFromHost();
    if (m_client->state() == QAbstractSocket::UnconnectedState)
        end();
}

void Passage::closed()
{
    if (m_client->state() == QAbstractSocket::UnconnectedState &&
        (!m_proxy || m_proxy->state() == QAbstractSocket::UnconnectedState))
        end();
}

void Passage::pump(QTcpSocket *from, QTcpSocket *to)
{
    if (!from || !to)
        return;
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kRelayBufferBytes)
        to->write(from->read(kRelayBufferBytes - to->bytesToWrite()));
}

void Passage::end()
{
    finishSignIn(Verdict::None);
    m_stage = Stage::Ended;
    deleteLater();
}

// The worker's thread; it lives and dies with the application.
class RelayThread final : public QThread
{
public:
    explicit RelayThread(const QByteArray &key) : m_key(key) {}
    Worker *worker() const { return m_worker; }
    void waitUntilReady() { m_ready.acquire(); }

protected:
    void run() override
    {
        Worker worker(m_key);
        m_worker = &worker;
        m_ready.release();
        exec();
        m_worker = nullptr;
    }

private:
    QByteArray m_key;
    Worker *m_worker = nullptr;
    QSemaphore m_ready;
};

QMutex g_mutex;
RelayThread *g_thread = nullptr;

void stopRelay()
{
    QMutexLocker lock(&g_mutex);
    if (!g_thread)
        return;
    g_thread->quit();
    g_thread->wait();
    delete g_thread;
    g_thread = nullptr;
}

// The worker, started on first use; null without an application.
Worker *worker()
{
    QMutexLocker lock(&g_mutex);
    if (!g_thread && QCoreApplication::instance()) {
        // The key that proves a CONNECT comes from this process.
        QByteArray key(32, '\0');
        for (char &c : key)
            c = char(QRandomGenerator::system()->bounded(256));
        g_thread = new RelayThread(key.toHex());
        g_thread->setObjectName(QStringLiteral("ProxyRelay"));
        g_thread->start();
        g_thread->waitUntilReady();
        qAddPostRoutine(stopRelay);
    }
    return g_thread ? g_thread->worker() : nullptr;
}

} // namespace

Endpoint endpointFor(const QNetworkProxy &upstream)
{
    Worker *w = worker();
    if (!w)
        return {};
    quint16 port = 0;
    if (QThread::currentThread() == w->thread())
        port = w->listen(upstream);
    else
        QMetaObject::invokeMethod(
            w, [&] { port = w->listen(upstream); }, Qt::BlockingQueuedConnection);
    return {port, kKeyHeaderName + ": " + w->key(), QString::fromLatin1(kKeyUser), QString::fromLatin1(w->key())};
}

QNetworkProxy relayFor(const QNetworkProxy &upstream)
{
    const Endpoint endpoint = endpointFor(upstream);
    if (endpoint.port == 0)
        return upstream;
    // The key twice: as a header for a CONNECT, as Basic credentials for a
    // plain request (the only way Qt sends anything of its own with one).
    QNetworkProxy relay(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), endpoint.port, endpoint.user,
                        endpoint.key);
    relay.setRawHeader(kKeyHeaderName, endpoint.key.toLatin1());
    return relay;
}

} // namespace ProxyRelay
