/*
 * Runs an HTTP server on a free loopback port, keeps a copy of the POSTs it answers and chooses
 * their status, and decodes upload bodies for the tests. Handlers on the server's threads and
 * calls from the test meet in State, where one mutex guards the records, the planned failures and
 * the flags. A handler counts and records its request only after it has passed the stall, so a
 * request that is held back is not visible yet. On destruction the held handlers are released
 * before the server is stopped and its thread joined.
 */
#include "collector_server.h"

#include <httplib.h>
#include <zlib.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct CollectorServer::State
{
    httplib::Server server;
    std::thread thread;
    // Written before the server thread starts and only read afterwards, so it needs no lock.
    int port = -1;

    mutable std::mutex mutex;
    std::condition_variable released;
    QList<Request> requests;
    // The numbers count from the last clear(), in step with seen.
    QMap<int, int> failures; // request number -> status
    int seen = 0;
    bool stalled = false;
    bool stopping = false;
};

CollectorServer::CollectorServer() : m_state(std::make_unique<State>())
{
    State *s = m_state.get();
    // Reading the body ourselves keeps httplib from parsing form bodies, which
    // it refuses above 8 KiB; Sensors batches are larger.
    s->server.Post(".*", [s](const httplib::Request &req, httplib::Response &res,
                             const httplib::ContentReader &readContent) {
        std::string body;
        readContent([&body](const char *data, size_t length) {
            body.append(data, length);
            return true;
        });

        // The body is read and the copy is built before the lock is taken, so a slow upload does
        // not block the test's own calls.
        Request recorded;
        recorded.path = QString::fromStdString(req.path);
        // insert() replaces, so a name that is sent twice keeps only its last value.
        for (const auto &[key, value] : req.params)
            recorded.query.insert(QString::fromStdString(key), QString::fromStdString(value));
        for (const auto &[key, value] : req.headers)
            recorded.headers.insert(QString::fromStdString(key).toLower(), QString::fromStdString(value));
        recorded.body = QByteArray::fromStdString(body);

        std::unique_lock<std::mutex> lock(s->mutex);
        // The wait gives up the mutex while it sleeps; otherwise neither setStalled() nor the
        // destructor could get in to end it.
        s->released.wait(lock, [s] { return !s->stalled || s->stopping; });
        if (s->stopping)
            return;
        const int number = ++s->seen;
        s->requests.append(recorded);
        res.status = s->failures.value(number, 200);
        res.set_content("{}", "application/json");
    });
    // The port is bound here and not on the thread, so that url() is usable as soon as the
    // constructor returns.
    s->port = s->server.bind_to_any_port("127.0.0.1");
    if (s->port <= 0)
        return;
    s->thread = std::thread([s] { s->server.listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so a server stopped too
    // early would never let its thread end.
    for (int i = 0; i < 5000 && !s->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CollectorServer::~CollectorServer()
{
    {
        // The flag changes under the mutex, so a handler cannot test it, miss the notification and
        // then sleep for good. Without this release, a stalled handler would keep the join below
        // waiting.
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->released.notify_all();
    m_state->server.stop();
    if (m_state->thread.joinable())
        m_state->thread.join();
}

bool CollectorServer::isListening() const
{
    return m_state->port > 0;
}

QString CollectorServer::url(const QString &pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_state->port).arg(pathAndQuery);
}

int CollectorServer::count() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->requests.size();
}

QList<CollectorServer::Request> CollectorServer::requests() const
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    // The list is returned as a copy, so the test can walk through it while handlers append.
    return m_state->requests;
}

QList<CollectorServer::Request> CollectorServer::requestsTo(const QString &path) const
{
    QList<Request> matching;
    // requests() takes the mutex itself. Holding it here as well would deadlock, since std::mutex
    // is not recursive.
    for (const Request &r : requests()) {
        if (r.path == path)
            matching.append(r);
    }
    return matching;
}

void CollectorServer::clear()
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->requests.clear();
    m_state->failures.clear();
    // Numbering starts again at 1 for the next request; a stall is left as it is.
    m_state->seen = 0;
}

void CollectorServer::failRequest(int n, int status)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    // With three requests seen, n = 1 stores key 4, the number that the next handler to pass the
    // stall gets from ++seen.
    m_state->failures.insert(m_state->seen + n, status);
}

void CollectorServer::setStalled(bool stalled)
{
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stalled = stalled;
    }
    m_state->released.notify_all();
}

namespace {

bool fail(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isUpperHex(char c)
{
    // Lower-case digits are left out on purpose: Qt's decoder would take them, but the check of
    // the form must not.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool gunzip(const QByteArray &in, QByteArray *out)
{
    z_stream stream{};
    // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer, so
    // a plain zlib stream is refused.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    stream.avail_in = static_cast<uInt>(in.size());
    char buffer[16384];
    int rc = Z_OK;
    // Input that breaks off early ends the loop too: inflate() then makes no progress and returns
    // Z_BUF_ERROR.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out->append(buffer, static_cast<int>(sizeof buffer - stream.avail_out));
    }
    // Bytes left over after the end of the gzip stream make the upload invalid.
    const bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete;
}

} // namespace

bool decodeSensorsForm(const QByteArray &body, QJsonArray *records, QString *error)
{
    const QByteArray prefix = "data_list=";
    const QByteArray suffix = "&gzip=1";
    // A body of exactly these 17 bytes passes with empty data, and is then refused as bad gzip.
    if (!body.startsWith(prefix) || !body.endsWith(suffix) || body.size() < prefix.size() + suffix.size())
        return fail(error, QStringLiteral("not a data_list form: ") + QString::fromLatin1(body.left(40)));
    const QByteArray encoded = body.mid(prefix.size(), body.size() - prefix.size() - suffix.size());

    for (int i = 0; i < encoded.size(); ++i) {
        if (isUnreserved(encoded[i]))
            continue;
        // "%2B" passes, and i moves on to its last digit. "%2b", a bare "+" and a "%2" cut off at
        // the end are refused.
        if (encoded[i] != '%' || i + 2 >= encoded.size() || !isUpperHex(encoded[i + 1]) ||
            !isUpperHex(encoded[i + 2]))
            return fail(error, QStringLiteral("bad percent-encoding at %1").arg(i));
        i += 2;
    }

    const auto base64 = QByteArray::fromBase64Encoding(QByteArray::fromPercentEncoding(encoded),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!base64)
        return fail(error, QStringLiteral("bad Base64"));

    QByteArray json;
    if (!gunzip(*base64, &json))
        return fail(error, QStringLiteral("bad gzip"));

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        return fail(error, QStringLiteral("not a JSON array: ") + parseError.errorString());
    *records = doc.array();
    return true;
}

QList<QPair<QString, QJsonObject>> ga4Events(const CollectorServer &collector)
{
    QList<QPair<QString, QJsonObject>> events;
    for (const CollectorServer::Request &request : collector.requestsTo("/mp/collect")) {
        // Only the first event of a request is taken. A body that does not parse gives an empty
        // name and empty parameters, so the list still has one entry for each request.
        const QJsonObject event =
            QJsonDocument::fromJson(request.body).object().value("events").toArray().first().toObject();
        events << qMakePair(event.value("name").toString(), event.value("params").toObject());
    }
    return events;
}
