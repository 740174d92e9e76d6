#include "loopback_server.h"

#include "test_certificates.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

constexpr qint64 kPatternBlock = 1024 * 1024;
// Upper limit for one piece of an undelayed body; kSlowPiece takes its place when a fault delays
// pieces without naming a size.
constexpr size_t kChunk = 256 * 1024;
constexpr size_t kSlowPiece = 64 * 1024;
constexpr int kServerThreads = 32;

const QByteArray &patternBlock()
{
    // A local static is initialised once even when several server threads arrive together, and is
    // only read afterwards.
    static const QByteArray block = [] {
        QByteArray b(kPatternBlock, Qt::Uninitialized);
        // A fixed non-zero seed gives the same bytes on every run, so patternBytes() and
        // patternMd5() can work out what a client should have received. From zero, the shifts and
        // XORs would yield nothing but zeros.
        quint32 x = 0x2545F491u;
        for (qint64 i = 0; i < kPatternBlock; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b[int(i)] = char(x & 0xff);
        }
        return b;
    }();
    return block;
}

// Where the bytes of one resource come from: copies up to max bytes at
// offset into buf and returns how many (0 at the end, -1 on failure).
using BodyReader = std::function<qint64(qint64 offset, char *buf, qint64 max)>;

// What handle() needs to answer for one path. It is copied per request, so replacing the entry
// does not disturb a transfer already under way.
struct Resource
{
    qint64 size = 0;
    QByteArray contentType;
    QByteArray etag;
    BodyReader read;
};

std::string toStd(const QString &s)
{
    return s.toStdString();
}

} // namespace

struct LoopbackServer::State
{
    // Guards resources, faults, requests and sent, which the test thread and the server threads
    // share.
    mutable QMutex mutex;
    QMap<QString, Resource> resources;
    QMap<QString, ServerFault> faults;
    QList<RecordedRequest> requests;
    // Body bytes per path accepted by the connection, added up over all requests until
    // clearRequests().
    QMap<QString, qint64> sent;
    // Atomic because the waiting loops read it without taking the mutex.
    std::atomic_bool stopping{false};
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    QString baseUrl;

    // Sleeps in small steps so that stopping the server never waits long.
    bool sleepUnlessStopping(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // False tells the caller to give up the answer instead of carrying on after the wait.
        return !stopping;
    }

    void handle(const httplib::Request &req, httplib::Response &res);
};

QByteArray ServiceAnswer::toJson() const
{
    QJsonObject root;
    // An undefined value leaves the field out, while a null one is written as null, so a test can
    // produce either form.
    const auto put = [](QJsonObject &o, const char *key, const QJsonValue &v) {
        if (!v.isUndefined())
            o.insert(QLatin1String(key), v);
    };
    put(root, "code", code);
    put(root, "success", success);
    put(root, "msg", msg);
    if (withData) {
        QJsonObject data;
        put(data, "installerDownloadUrl", downloadUrl);
        put(data, "installerSize", size);
        put(data, "installerMd5", md5);
        put(data, "installerVersion", version);
        // Inserted only once filled, because insert() stores a copy and later changes to data
        // would not reach root.
        root.insert(QStringLiteral("data"), data);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Runs on httplib's worker threads, several at a time. Faults are tried in a fixed order: the
// delay first, which combines with what follows, then redirect, status and endless body; the
// remaining ones shape the normal answer.
void LoopbackServer::State::handle(const httplib::Request &req, httplib::Response &res)
{
    RecordedRequest record;
    record.method = QString::fromStdString(req.method);
    record.path = QString::fromStdString(req.path);
    // Header names are case-insensitive in HTTP, so they are stored in lower case.
    for (const auto &h : req.headers)
        record.headers.insert(QString::fromStdString(h.first).toLower(), QByteArray::fromStdString(h.second));
    record.body = QByteArray::fromStdString(req.body);

    Resource resource;
    bool found = false;
    ServerFault fault;
    {
        // The lock covers only the bookkeeping. Holding it through a delay or a transfer would
        // block other requests and the test's own calls. The request is recorded before any fault
        // applies, so failed attempts count too.
        QMutexLocker lock(&mutex);
        requests.append(record);
        const auto it = resources.constFind(record.path);
        if (it != resources.constEnd()) {
            resource = *it;
            found = true;
        }
        auto f = faults.find(record.path);
        if (f != faults.end() && f->times != 0) {
            fault = *f;
            // A positive count is used up per request: with times = 2 the first leaves 1, the
            // second reaches 0 and removes the entry, and the third is answered normally. A
            // negative count is not touched and lasts until the fault is cleared or replaced.
            if (f->times > 0 && --f->times == 0)
                faults.erase(f);
        }
    }

    if (fault.delayMs > 0 && !sleepUnlessStopping(fault.delayMs))
        return;
    if (!fault.redirectTo.isEmpty()) {
        const QString target =
            fault.redirectTo.startsWith(QLatin1Char('/')) ? baseUrl + fault.redirectTo : fault.redirectTo;
        res.set_redirect(toStd(target), 302);
        return;
    }
    if (fault.status != 0) {
        res.status = fault.status;
        res.set_content("fault " + std::to_string(fault.status), "text/plain");
        return;
    }
    // An endless answer makes up its own bytes, so it works for a path with no resource.
    if (!found && !fault.endless) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }

    const std::string contentType =
        resource.contentType.isEmpty() ? "application/octet-stream" : resource.contentType.toStdString();

    if (fault.endless) {
        res.set_chunked_content_provider(contentType, [this](size_t offset, httplib::DataSink &sink) {
            const QByteArray &block = patternBlock();
            // Each piece stops at the end of the block and the next wraps round: offset 1310720
            // gives at = 262144. These bytes are not added to sent.
            const size_t at = offset % size_t(kPatternBlock);
            const size_t n = std::min(kChunk, size_t(kPatternBlock) - at);
            return !stopping && sink.write(block.constData() + at, n);
        });
        return;
    }

    // Ranges are answered here, not by the HTTP library, so that a test can
    // have them ignored.
    const_cast<httplib::Request &>(req).ranges.clear();
    const qint64 size = resource.size;
    qint64 start = 0;
    const QByteArray range = record.header(QStringLiteral("Range"));
    // Only the open form "bytes=N-" is honoured; a range with an end, such as "bytes=0-99", gets
    // the whole body.
    if (!range.isEmpty() && !fault.ignoreRange && !fault.endless && range.startsWith("bytes=") &&
        range.endsWith('-')) {
        const QByteArray ifRange = record.header(QStringLiteral("If-Range"));
        bool ok = false;
        // Cuts off the six characters of "bytes=" and the final dash: "bytes=100-" has 10
        // characters, so 3 are taken from position 6, giving 100.
        const qint64 first = range.mid(6, range.size() - 7).toLongLong(&ok);
        // If-Range must equal the stored ETag byte for byte. Otherwise the range is dropped and
        // the body starts at 0, as for a resource that changed since the client's first part.
        if (ok && (ifRange.isEmpty() || ifRange == resource.etag)) {
            // For a size of 100, "bytes=99-" still yields one byte, while "bytes=100-" gets 416
            // with the real size.
            if (first >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            start = first;
            res.status = 206;
            // The end position is inclusive: start 400 of 1000 bytes gives "bytes 400-999/1000".
            res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) +
                                                "/" + std::to_string(size));
        }
    }
    if (!resource.etag.isEmpty())
        res.set_header("ETag", resource.etag.toStdString());
    res.set_header("Accept-Ranges", "bytes");

    // The callbacks outlive this function, so they capture copies of these values and not
    // references to its locals.
    const BodyReader read = resource.read;
    const QString path = record.path;
    const qint64 closeAfter = fault.closeAfterBytes;
    const qint64 stallAfter = fault.stallAfterBytes;
    const int pieceDelay = fault.pieceDelayMs;
    const qint64 slowPiece = fault.pieceBytes > 0 ? fault.pieceBytes : qint64(kSlowPiece);
    // Sends the next piece from offset; false drops the connection.
    auto sendFrom = [this, size, read, closeAfter, stallAfter, pieceDelay, slowPiece,
                     path](qint64 offset, httplib::DataSink &sink) {
        // Offsets here count from the start of the resource, not of the range, and so do the close
        // and stall limits. A negative limit is off; 0 acts before the first byte.
        if (stopping)
            return false;
        // The piece at offset 0 goes out at once. A resumed body starts further on, so even its
        // first piece waits.
        if (pieceDelay > 0 && offset > 0 && !sleepUnlessStopping(pieceDelay))
            return false;
        // Keeps the connection open but silent until the client leaves or the server stops. Tested
        // before the close limit, so a stall wins when both are reached.
        if (stallAfter >= 0 && offset >= stallAfter) {
            while (!stopping && sink.is_writable())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        }
        if (closeAfter >= 0 && offset >= closeAfter)
            return false;
        // Pieces are trimmed to end exactly on a limit. With closeAfter = 300000 on a 1 MiB body
        // and no delay, the pieces are 262144 and 37856 bytes, and the next call drops the
        // connection.
        qint64 want = std::min<qint64>(pieceDelay > 0 ? slowPiece : qint64(kChunk), size - offset);
        if (closeAfter >= 0)
            want = std::min(want, closeAfter - offset);
        if (stallAfter >= 0)
            want = std::min(want, stallAfter - offset);
        std::string buffer(size_t(want), '\0');
        const qint64 got = read(offset, buffer.data(), want);
        if (got <= 0 || !sink.write(buffer.data(), size_t(got)))
            return false;
        // Counted only after a successful write, and locked only here so that slow transfers do
        // not hold up others.
        QMutexLocker lock(&mutex);
        sent[path] += got;
        return true;
    };

    // Neither a length nor chunks are announced, so the client sees the end only when the
    // connection closes. With no length to go by, the callback itself has to report the end
    // through done().
    if (fault.closeDelimited) {
        res.set_content_provider(contentType, [sendFrom, size, start](size_t offset, httplib::DataSink &sink) {
            if (start + qint64(offset) >= size) {
                sink.done();
                return true;
            }
            return sendFrom(start + qint64(offset), sink);
        });
    } else if (fault.noContentLength) {
        res.set_chunked_content_provider(contentType,
                                         [sendFrom, size, start](size_t offset, httplib::DataSink &sink) {
                                             if (start + qint64(offset) >= size) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return sendFrom(start + qint64(offset), sink);
                                         });
    } else {
        // With the length given, httplib stops asking after size - start bytes. Its offset counts
        // from 0 within this answer, hence the added start.
        res.set_content_provider(size_t(size - start), contentType,
                                 [sendFrom, start](size_t offset, size_t, httplib::DataSink &sink) {
                                     return sendFrom(start + qint64(offset), sink);
                                 });
    }
}

// A null tls selects plain HTTP. The certificate paths are used only here, and the pointer is not
// kept.
LoopbackServer::LoopbackServer(const TestCertificates *tls)
    : m_state(std::make_shared<State>()), m_https(tls != nullptr)
{
    if (tls) {
        const QByteArray cert = QFile::encodeName(tls->serverCertificatePath());
        const QByteArray key = QFile::encodeName(tls->serverKeyPath());
        m_state->server = std::make_unique<httplib::SSLServer>(cert.constData(), key.constData());
    } else {
        m_state->server = std::make_unique<httplib::Server>();
    }
}

LoopbackServer::~LoopbackServer()
{
    // Destroying a std::thread that is still joinable ends the process, so the thread must be
    // joined first.
    stop();
}

bool LoopbackServer::start()
{
    httplib::Server &server = *m_state->server;
    // The port stays set after stop(), so an object can be started only once.
    if (!server.is_valid() || m_port != 0)
        return false;

    // Stalled answers hold a thread each until the server stops.
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_keep_alive_max_count(1000);
    server.set_write_timeout(60, 0);
    // A plain pointer is enough because State owns the server; a shared one held by the handler
    // would form a cycle and never be freed.
    State *state = m_state.get();
    const auto handler = [state](const httplib::Request &req, httplib::Response &res) {
        state->handle(req, res);
    };
    // One pattern takes every path, leaving the lookup and the 404 to handle().
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);

    // Binding apart from listening lets the system pick a free port and makes it known before the
    // thread starts.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        return false;
    m_port = quint16(port);
    // Written before the thread exists, so handlers can read it without the lock.
    m_state->baseUrl = QStringLiteral("%1://127.0.0.1:%2").arg(m_https ? "https" : "http").arg(m_port);
    m_state->thread = std::thread([state] { state->server->listen_after_bind(); });
    // Waits for the accept loop, for 5000 steps of at least 1 ms, so that a true result means
    // clients can connect.
    for (int i = 0; i < 5000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.is_running();
}

void LoopbackServer::stop()
{
    // Raised before the join, which would otherwise wait for workers still sleeping, stalling or
    // sending without end. Later calls find no joinable thread and do nothing more.
    m_state->stopping = true;
    if (m_state->thread.joinable()) {
        m_state->server->stop();
        m_state->thread.join();
    }
}

QString LoopbackServer::baseUrl() const
{
    // Empty until start() has bound a port.
    return m_state->baseUrl;
}

QString LoopbackServer::url(const QString &path) const
{
    return baseUrl() + path;
}

QString LoopbackServer::servicePath(const QString &product)
{
    // Product names match in any case. Unrecognised ones share the last path, so an answer set for
    // one replaces that of another.
    const QString lower = product.toLower();
    if (lower == QLatin1String("zorvrender"))
        return QStringLiteral("/fusion-api/setup/getOnlineInstaller");
    if (lower == QLatin1String("zorvlauncher"))
        return QStringLiteral("/fusion-api/launcher/getOnlineInstaller");
    return QStringLiteral("/fusion-api");
}

void LoopbackServer::setServiceAnswer(const QString &product, const QByteArray &body)
{
    // serveBytes() takes the mutex itself, so it must finish before the lock below; QMutex is not
    // recursive by default. It also replaces the whole entry, which is why the content type is set
    // afterwards.
    serveBytes(servicePath(product), body);
    QMutexLocker lock(&m_state->mutex);
    m_state->resources[servicePath(product)].contentType = "application/json";
}

void LoopbackServer::setServiceAnswer(const QString &product, const ServiceAnswer &answer)
{
    setServiceAnswer(product, answer.toJson());
}

// Call after start(), since the download URL contains the port. The returned answer can be altered
// and passed to setServiceAnswer() to announce a size or checksum that does not fit the content.
ServiceAnswer LoopbackServer::publishInstaller(const QString &product, const QString &path,
                                               const QByteArray &content, const QString &version)
{
    serveBytes(path, content);
    ServiceAnswer answer;
    answer.downloadUrl = url(path);
    answer.size = double(content.size());
    answer.md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    answer.version = version;
    setServiceAnswer(product, answer);
    return answer;
}

void LoopbackServer::serveBytes(const QString &path, const QByteArray &content)
{
    Resource r;
    r.size = content.size();
    // The captured copy keeps the bytes alive for as long as any transfer uses this reader.
    r.read = [content](qint64 offset, char *buf, qint64 max) {
        const qint64 n = std::min<qint64>(max, content.size() - offset);
        if (n > 0)
            std::memcpy(buf, content.constData() + offset, size_t(n));
        return n;
    };
    QMutexLocker lock(&m_state->mutex);
    m_state->resources.insert(path, r);
}

void LoopbackServer::serveFile(const QString &path, const QString &filePath)
{
    Resource r;
    // The size is fixed at registration, while the content is read from disk for each piece.
    r.size = QFileInfo(filePath).size();
    r.read = [filePath](qint64 offset, char *buf, qint64 max) -> qint64 {
        // Opening the file per call gives parallel requests their own read position.
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(offset))
            return -1;
        return file.read(buf, max);
    };
    QMutexLocker lock(&m_state->mutex);
    m_state->resources.insert(path, r);
}

void LoopbackServer::servePattern(const QString &path, qint64 size)
{
    Resource r;
    r.size = size;
    r.read = [size](qint64 offset, char *buf, qint64 max) {
        const QByteArray &block = patternBlock();
        qint64 done = 0;
        const qint64 want = std::min(max, size - offset);
        // A read may cross the end of the block: 1000 bytes at offset 1048000 are copied as 576
        // from the end and 424 from the start.
        while (done < want) {
            const qint64 at = (offset + done) % kPatternBlock;
            const qint64 n = std::min(want - done, kPatternBlock - at);
            std::memcpy(buf + done, block.constData() + at, size_t(n));
            done += n;
        }
        return done;
    };
    QMutexLocker lock(&m_state->mutex);
    m_state->resources.insert(path, r);
}

// Gives the bytes servePattern() serves at the same offset, for comparing a part of a download.
// The count must fit in an int.
QByteArray LoopbackServer::patternBytes(qint64 offset, qint64 count)
{
    const QByteArray &block = patternBlock();
    QByteArray out;
    out.reserve(int(count));
    while (count > 0) {
        const qint64 at = offset % kPatternBlock;
        const qint64 n = std::min(count, kPatternBlock - at);
        out.append(block.constData() + at, int(n));
        offset += n;
        count -= n;
    }
    return out;
}

QString LoopbackServer::patternMd5(qint64 size)
{
    const QByteArray &block = patternBlock();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Hashes the repeated block piece by piece, so large sizes need no buffer: 2.5 MiB takes two
    // full blocks and half of a third.
    for (qint64 done = 0; done < size;) {
        const qint64 n = std::min(size - done, kPatternBlock);
        hash.addData(block.constData(), int(n));
        done += n;
    }
    return QString::fromLatin1(hash.result().toHex());
}

void LoopbackServer::setETag(const QString &path, const QByteArray &etag)
{
    QMutexLocker lock(&m_state->mutex);
    // Set the tag after registering the content: the serve functions replace the whole entry, and
    // an unknown path would get an entry without a reader.
    m_state->resources[path].etag = etag;
}

qint64 LoopbackServer::bytesSent(const QString &path) const
{
    QMutexLocker lock(&m_state->mutex);
    // Gives 0 for a path that has sent nothing. Error texts and redirects are not included.
    return m_state->sent.value(path);
}

void LoopbackServer::setFault(const QString &path, const ServerFault &fault)
{
    QMutexLocker lock(&m_state->mutex);
    // Replaces any earlier fault for the path, including its remaining count.
    m_state->faults.insert(path, fault);
}

void LoopbackServer::clearFault(const QString &path)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->faults.remove(path);
}

QList<RecordedRequest> LoopbackServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->requests;
}

QList<RecordedRequest> LoopbackServer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> out;
    // Works on the copy returned by requests(), which has already released the mutex.
    for (const RecordedRequest &r : requests()) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int LoopbackServer::requestCount(const QString &path) const
{
    return requestsTo(path).size();
}

void LoopbackServer::clearRequests()
{
    // Both records are cleared under one lock. A transfer still running adds its later pieces to
    // the fresh count.
    QMutexLocker lock(&m_state->mutex);
    m_state->requests.clear();
    m_state->sent.clear();
}
